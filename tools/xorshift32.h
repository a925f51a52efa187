// SPDX-License-Identifier: GPL-2.0-or-later
// Xorshift32 (shifts 13, 17, 5): the smallest generator that gives the same
// numbers on every platform, compiler and standard library, for the frames of
// tests, fuzz checks and benchmarks. Header-only and free of any other code
// of the project, like split_mix64.h, so that the Windows test host can use
// it too.
#pragma once

#include <cstdint>

namespace noise_reducer {

class Xorshift32 {
public:
    // A state of 0 would stay 0: it is taken as 1.
    explicit Xorshift32(uint32_t state) : state_(state == 0 ? 1 : state) {}

    uint32_t Next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }

private:
    uint32_t state_;
};

}  // namespace noise_reducer
