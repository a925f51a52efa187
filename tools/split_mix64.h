// SPDX-License-Identifier: GPL-2.0-or-later
// SplitMix64: a small generator that gives the same numbers on every
// platform, compiler and standard library, for pictures and test cases that
// must come out the same everywhere from the same seed. Header-only and free
// of any other code of the project, so that the Windows test host can use it
// as well as the native programs.
#pragma once

#include <cstdint>

namespace noise_reducer {

class SplitMix64 {
public:
    explicit SplitMix64(uint64_t seed) : state_(seed) {}

    uint64_t Next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    // In [0, n), n at least 1; the small bias of the remainder does not
    // matter here.
    uint32_t Below(uint32_t n) { return uint32_t(Next() % n); }

    uint8_t Byte() { return uint8_t(Next()); }

private:
    uint64_t state_;
};

}  // namespace noise_reducer
