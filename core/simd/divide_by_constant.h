// SPDX-License-Identifier: GPL-2.0-or-later
// Exact division of the blend's numerators by the width of the mixing band,
// done with one 16-bit multiply-high and a shift so that SIMD lanes of 16 bits
// can carry it:
//
//     floor(n / d) == (((n + add) * multiplier) >> 16) >> shift
//
// for every divisor d in 1..255 and every numerator n in 0..255 * 255. Two
// forms are used. Round up: multiplier = ceil(2^s / d), add = 0; with
// e = multiplier * d - 2^s the result is exact when e * 65025 < 2^s. Round
// down: multiplier = floor((2^s - 1) / d), add = 1; with
// e = 2^s - multiplier * d (at least 1) it is exact when e * 65026 <= 2^s.
// Each divisor takes the smallest s from 16 up for which one of the forms
// holds with a multiplier below 2^16. n + add stays below 2^16.
//
// Everything here has internal linkage: the header is included by
// translation units compiled for different instruction sets.
#pragma once

#include <cstdint>

namespace noise_reducer {

namespace {

struct DivisionByMultiply {
    uint16_t multiplier;
    uint8_t add;    // 0 or 1, added to the numerator before the multiply
    uint8_t shift;  // applied after the multiply-high, 0..15
};

constexpr uint32_t kLargestNumerator = 255 * 255;

constexpr DivisionByMultiply MakeDivisionByMultiply(uint32_t d) {
    for (uint32_t s = 16; s < 32; ++s) {
        const uint64_t p = uint64_t(1) << s;
        const uint64_t up = (p + d - 1) / d;
        if (up < 65536 && (up * d - p) * kLargestNumerator < p) {
            return DivisionByMultiply{uint16_t(up), 0, uint8_t(s - 16)};
        }
        const uint64_t down = (p - 1) / d;
        const uint64_t e = p - down * d;
        if (down < 65536 && down > 0 && e * (kLargestNumerator + 1) <= p) {
            return DivisionByMultiply{uint16_t(down), 1, uint8_t(s - 16)};
        }
    }
    return DivisionByMultiply{0, 0, 0};  // never reached for 1..255 (checked by the tests)
}

struct DivisionTable {
    DivisionByMultiply byDivisor[256];  // entry 0 unused
};

constexpr DivisionTable MakeDivisionTable() {
    DivisionTable t{};
    for (uint32_t d = 1; d < 256; ++d) t.byDivisor[d] = MakeDivisionByMultiply(d);
    return t;
}

constexpr DivisionTable kDivisionTable = MakeDivisionTable();

// The scalar form of what the kernels do in 16-bit lanes.
constexpr uint32_t DivideByMultiply(uint32_t n, const DivisionByMultiply& m) {
    return (((n + m.add) * uint32_t(m.multiplier)) >> 16) >> m.shift;
}

}  // namespace

}  // namespace noise_reducer
