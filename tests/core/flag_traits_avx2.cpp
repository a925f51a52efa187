// SPDX-License-Identifier: GPL-2.0-or-later
// Test-only traits for the kernel body: the avx2 level's own trait (Avx2,
// core/x86/avx2_trait.h) with its six flags set otherwise, the capabilities
// AVX2 lacks emulated pixel by pixel with exactly the contract of
// core/simd/trait_contract.h. Compiled with -mavx2, like the level's file.
// Everything here but FlagTraits has internal linkage, as in a kernel file.
#include <cstring>

#include "core/x86/avx2_trait.h"
#include "tests/core/flag_traits.h"

// The body, after the trait, at file scope.
#include "core/simd/reduce_body.inc"

namespace noise_reducer {

namespace {

enum Flag : unsigned {
    kPair = 1u << 0,       // kHasPairMultiply
    kByteLimit = 1u << 1,  // kHasByteLimitTest
    kTernary = 1u << 2,    // kHasTernaryLogic
    kMasked = 1u << 3,     // kHasMaskedMemory
    kWeights = 1u << 4,    // kHasByteWeightMix
    kCarry = 1u << 5,      // kCarriesHorizontalStep
};

// Avx2 with the flags in kFlags. The ops a flag brings that Avx2 has not are
// here for every trait; the body calls them only where the flag is set.
template <unsigned kFlags>
struct Flagged : Avx2 {
    static constexpr bool kHasPairMultiply = (kFlags & kPair) != 0;
    static constexpr bool kHasByteLimitTest = (kFlags & kByteLimit) != 0;
    static constexpr bool kHasTernaryLogic = (kFlags & kTernary) != 0;
    static constexpr bool kHasMaskedMemory = (kFlags & kMasked) != 0;
    static constexpr bool kHasByteWeightMix = (kFlags & kWeights) != 0;
    static constexpr bool kCarriesHorizontalStep = (kFlags & kCarry) != 0;

    // A register's pixels (or a mask's flags: all ones or zero) one by one.
    struct Pixels {
        uint32_t at[kPixels];
    };
    static Pixels Spill(Reg v) {
        Pixels p;
        std::memcpy(p.at, &v, sizeof v);
        return p;
    }
    static Reg Fill(const Pixels& p) {
        Reg v;
        std::memcpy(&v, p.at, sizeof v);
        return v;
    }

    // Bit (4a + 2b + c) of table: the sum of the table's minterms.
    template <int table>
    static Reg Ternary(Reg a, Reg b, Reg c) {
        Reg sum = Zero();
        for (int i = 0; i < 8; ++i) {
            if (((table >> i) & 1) == 0) continue;
            const Reg x = i & 4 ? a : Xor(a, Ones()), y = i & 2 ? b : Xor(b, Ones()), z = i & 1 ? c : Xor(c, Ones());
            sum = Or(sum, And(And(x, y), z));
        }
        return sum;
    }

    static Mask FirstLanes(uint32_t n) {
        Pixels m;
        for (uint32_t i = 0; i < kPixels; ++i) m.at[i] = i < n ? ~0u : 0u;
        return Fill(m);
    }
    // The pixels of the mask read from p, one at a time, the others taken
    // from fallback: no byte of another pixel is read.
    static Reg LoadLanes(Mask mask, const uint8_t* p, Reg fallback) {
        const Pixels m = Spill(mask);
        Pixels v = Spill(fallback);
        for (uint32_t i = 0; i < kPixels; ++i) {
            if (m.at[i] != 0) std::memcpy(&v.at[i], p + 4 * i, 4);
        }
        return Fill(v);
    }
    static void StoreLanes(uint8_t* p, Mask mask, Reg v) {
        const Pixels m = Spill(mask), pixels = Spill(v);
        for (uint32_t i = 0; i < kPixels; ++i) {
            if (m.at[i] != 0) std::memcpy(p + 4 * i, &pixels.at[i], 4);
        }
    }
    static Reg ShiftLanesUp(Reg v) {
        Pixels p = Spill(v);
        for (uint32_t i = kPixels - 1; i > 0; --i) p.at[i] = p.at[i - 1];
        return Fill(p);
    }

    static Reg SpreadLowByte32(Reg a) {
        Pixels p = Spill(a);
        for (uint32_t& x : p.at) x = (x & 0xFFu) * 0x01010101u;
        return Fill(p);
    }
    // The byte products of bytes from..from + 7 of each 128 bits, as 16-bit
    // lanes, added to acc.
    static Reg MulAddWiden(Reg acc, Reg a, Reg b, int from) {
        uint8_t x[32], y[32];
        uint16_t sum[16];
        std::memcpy(x, &a, 32);
        std::memcpy(y, &b, 32);
        std::memcpy(sum, &acc, 32);
        for (int half = 0; half < 2; ++half) {
            for (int i = 0; i < 8; ++i) {
                const int byte = 16 * half + from + i;
                sum[8 * half + i] = uint16_t(sum[8 * half + i] + x[byte] * y[byte]);
            }
        }
        Reg r;
        std::memcpy(&r, sum, 32);
        return r;
    }
    static Reg MulWidenLo8(Reg a, Reg b) { return MulAddWiden(Zero(), a, b, 0); }
    static Reg MulWidenHi8(Reg a, Reg b) { return MulAddWiden(Zero(), a, b, 8); }
    static Reg MulAddWidenLo8(Reg acc, Reg a, Reg b) { return MulAddWiden(acc, a, b, 0); }
    static Reg MulAddWidenHi8(Reg acc, Reg a, Reg b) { return MulAddWiden(acc, a, b, 8); }
};

template <unsigned kFlags>
constexpr FlagTraitKernels KernelsOf(const char* name) {
    return FlagTraitKernels{name, ReduceNoiseFullWith<Flagged<kFlags>>, ReduceNoiseFrameOnlyWith<Flagged<kFlags>>,
                            ReduceNoiseFrameOnlyOutOfPlaceWith<Flagged<kFlags>>};
}

// With avx2 itself (pair multiply, byte-limit test, carried step) and sse2
// (none), every flag is taken both ways and the masked edges with each row
// layout: the step carried in the scratch, not carried, the full frame.
constexpr FlagTraitKernels kTraits[] = {
    KernelsOf<kPair | kByteLimit | kTernary | kMasked | kCarry>("avx2 with avx512's flags"),
    KernelsOf<kTernary | kMasked | kWeights>("avx2 with its flags flipped"),
    KernelsOf<kPair | kByteLimit | kTernary | kMasked | kWeights | kCarry>("avx2 with every flag"),
};

}  // namespace

}  // namespace noise_reducer

const FlagTraitKernels* FlagTraits(size_t* count) {
    *count = sizeof noise_reducer::kTraits / sizeof noise_reducer::kTraits[0];
    return noise_reducer::kTraits;
}
