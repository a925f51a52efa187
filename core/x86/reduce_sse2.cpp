// SPDX-License-Identifier: GPL-2.0-or-later
// The sse2 level's three entries (ReduceNoise, ReduceNoiseFrameOnly and
// ReduceNoiseFrameOnlyOutOfPlace), 4 pixels per register. Compiled with
// -msse2 alone: nothing here may be called on a CPU without SSE2, so
// everything but the entries has internal linkage.
#include <emmintrin.h>

#include <cstdint>

namespace noise_reducer {

namespace {

struct Sse2 {
    using Reg = __m128i;
    static constexpr uint32_t kPixels = 4;
    // The trait's flags (core/simd/trait_contract.h).
    static constexpr bool kHasPairMultiply = false;  // pmaddubsw is SSSE3
    // A choice: the body's own form of NoByteAbove (max, subtract, compare)
    // costs one operation more per test here than a saturating subtract and
    // compare would, and this level keeps that form tested for the traits
    // without a test of their own.
    static constexpr bool kHasByteLimitTest = false;
    static constexpr bool kHasTernaryLogic = false;  // no three-register bit function before AVX-512
    // No masked load; the one masked store (maskmovdqu) bypasses the cache.
    static constexpr bool kHasMaskedMemory = false;
    static constexpr bool kHasByteWeightMix = false;  // no byte multiply
    // A choice, measured: with 16-byte registers, carrying the horizontal
    // step costs the frame-only entry more in loads, stores and cache (16
    // bytes a column) than computing it again saves, except on the busiest
    // frames: 10 to 12% slower on flat and noisy frames, 12% faster on the
    // photo.
    static constexpr bool kCarriesHorizontalStep = false;

    static Reg LoadU(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void StoreU(uint8_t* p, Reg v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    static Reg Zero() { return _mm_setzero_si128(); }
    static Reg Ones() { return _mm_set1_epi32(-1); }
    static Reg Set32(int32_t v) { return _mm_set1_epi32(v); }
    static Reg Set64(int64_t high, int64_t low) { return _mm_set_epi64x(high, low); }
    static Reg Avg(Reg a, Reg b) { return _mm_avg_epu8(a, b); }
    static Reg Min(Reg a, Reg b) { return _mm_min_epu8(a, b); }
    static Reg Max(Reg a, Reg b) { return _mm_max_epu8(a, b); }
    static Reg Sub8(Reg a, Reg b) { return _mm_sub_epi8(a, b); }
    static Reg And(Reg a, Reg b) { return _mm_and_si128(a, b); }
    static Reg AndNot(Reg a, Reg b) { return _mm_andnot_si128(a, b); }
    static Reg Or(Reg a, Reg b) { return _mm_or_si128(a, b); }
    static Reg Xor(Reg a, Reg b) { return _mm_xor_si128(a, b); }
    // A mask is a register whose pixels are all ones or all zeros.
    using Mask = __m128i;
    static Mask NoLanes() { return _mm_setzero_si128(); }
    static Mask LaneMask(uint32_t i) { return _mm_cmpeq_epi32(_mm_set_epi32(3, 2, 1, 0), _mm_set1_epi32(int32_t(i))); }
    static Mask MaskOr(Mask a, Mask b) { return _mm_or_si128(a, b); }
    static Mask MaskAndNot(Mask a, Mask b) { return _mm_andnot_si128(a, b); }
    static bool AnyTrue(Mask m) { return _mm_movemask_epi8(m) != 0; }
    static Reg Select(Mask m, Reg a, Reg b) { return _mm_or_si128(_mm_and_si128(m, a), _mm_andnot_si128(m, b)); }
    static Reg Sub32(Reg a, Reg b) { return _mm_sub_epi32(a, b); }
    template <int n>
    static Reg Shl32(Reg a) {
        return _mm_slli_epi32(a, n);
    }
    template <int n>
    static Reg Shr32(Reg a) {
        return _mm_srli_epi32(a, n);
    }
    static Mask Less32(Reg a, Reg b) { return _mm_cmplt_epi32(a, b); }
    static Reg UnpackLo8(Reg a, Reg b) { return _mm_unpacklo_epi8(a, b); }
    static Reg UnpackHi8(Reg a, Reg b) { return _mm_unpackhi_epi8(a, b); }
    static Reg UnpackLo32(Reg a, Reg b) { return _mm_unpacklo_epi32(a, b); }
    static Reg UnpackHi32(Reg a, Reg b) { return _mm_unpackhi_epi32(a, b); }
    static Reg MulLo16(Reg a, Reg b) { return _mm_mullo_epi16(a, b); }
    static Reg Add16(Reg a, Reg b) { return _mm_add_epi16(a, b); }
    static Reg MulHiU16(Reg a, Reg b) { return _mm_mulhi_epu16(a, b); }
    using ShiftCount = __m128i;
    static ShiftCount ShiftCountOf(int n) { return _mm_cvtsi32_si128(n); }
    static Reg ShrCount16(Reg a, ShiftCount n) { return _mm_srl_epi16(a, n); }
    static Reg PackUS16(Reg a, Reg b) { return _mm_packus_epi16(a, b); }
};

}  // namespace

}  // namespace noise_reducer

#include "core/simd/reduce_body.inc"

NOISE_REDUCER_DEFINE_KERNELS(Sse2, Sse2)
