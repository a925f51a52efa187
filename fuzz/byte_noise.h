// SPDX-License-Identifier: GPL-2.0-or-later
// The fuzz checks' filler for what the input does not give: a xorshift
// stream of bytes, seeded by the input, so one input always gives the same
// frame.
#pragma once

#include <cstdint>

namespace fuzzcheck {

struct Noise {
    uint64_t state;  // never 0
    uint8_t Next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<uint8_t>(state >> 24);
    }
};

}  // namespace fuzzcheck
