// SPDX-License-Identifier: GPL-2.0-or-later
// The avx2 level's vector trait, 8 pixels per register, for the kernel body
// (core/simd/trait_contract.h): included by the level's kernel file and by
// the kernel flag tests, each compiled with -mavx2. Like everything in an
// instruction-set file, it has internal linkage: no function of it can be
// reached from code compiled for a CPU without AVX2.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace noise_reducer {

namespace {

// Unpacking and packing work within each 128-bit half; the kernel only ever
// packs what it unpacked, so the pixel order comes back unchanged.
struct Avx2 {
    using Reg = __m256i;
    static constexpr uint32_t kPixels = 8;
    // The trait's flags (core/simd/trait_contract.h).
    static constexpr bool kHasPairMultiply = true;
    static constexpr bool kHasByteLimitTest = true;
    static constexpr bool kHasTernaryLogic = false;  // no three-register bit function before AVX-512
    // A choice, not measured: vpmaskmovd would reach the row's edge
    // registers in place, but its loads zero the lanes left out (LoadLanes
    // takes a fallback: one blend more) and ShiftLanesUp takes a lane
    // permute; there are two edge registers a row, and their copies on the
    // stack cost little beside the row.
    static constexpr bool kHasMaskedMemory = false;
    static constexpr bool kHasByteWeightMix = false;  // no byte multiply; byte pairs serve a narrow band
    static constexpr bool kCarriesHorizontalStep = true;

    static Reg LoadU(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static void StoreU(uint8_t* p, Reg v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    static Reg Zero() { return _mm256_setzero_si256(); }
    static Reg Ones() { return _mm256_set1_epi32(-1); }
    static Reg Set32(int32_t v) { return _mm256_set1_epi32(v); }
    static Reg Set64(int64_t high, int64_t low) { return _mm256_set_epi64x(high, low, high, low); }
    static Reg Avg(Reg a, Reg b) { return _mm256_avg_epu8(a, b); }
    static Reg Min(Reg a, Reg b) { return _mm256_min_epu8(a, b); }
    static Reg Max(Reg a, Reg b) { return _mm256_max_epu8(a, b); }
    static Reg Sub8(Reg a, Reg b) { return _mm256_sub_epi8(a, b); }
    static Reg And(Reg a, Reg b) { return _mm256_and_si256(a, b); }
    static Reg AndNot(Reg a, Reg b) { return _mm256_andnot_si256(a, b); }
    static Reg Or(Reg a, Reg b) { return _mm256_or_si256(a, b); }
    static Reg Xor(Reg a, Reg b) { return _mm256_xor_si256(a, b); }
    // A mask is a register whose pixels are all ones or all zeros.
    using Mask = __m256i;
    static Mask NoLanes() { return _mm256_setzero_si256(); }
    static Mask LaneMask(uint32_t i) {
        return _mm256_cmpeq_epi32(_mm256_set_epi32(7, 6, 5, 4, 3, 2, 1, 0), _mm256_set1_epi32(int32_t(i)));
    }
    static Mask MaskOr(Mask a, Mask b) { return _mm256_or_si256(a, b); }
    static Mask MaskAndNot(Mask a, Mask b) { return _mm256_andnot_si256(a, b); }
    static bool AnyTrue(Mask m) { return _mm256_movemask_epi8(m) != 0; }
    static Reg Select(Mask m, Reg a, Reg b) { return _mm256_blendv_epi8(b, a, m); }
    static Mask NoByteAbove(Reg a, Reg limit) {
        return _mm256_cmpeq_epi32(_mm256_subs_epu8(a, limit), _mm256_setzero_si256());
    }
    static Reg Sub32(Reg a, Reg b) { return _mm256_sub_epi32(a, b); }
    template <int n>
    static Reg Shl32(Reg a) {
        return _mm256_slli_epi32(a, n);
    }
    template <int n>
    static Reg Shr32(Reg a) {
        return _mm256_srli_epi32(a, n);
    }
    static Mask Less32(Reg a, Reg b) { return _mm256_cmpgt_epi32(b, a); }
    static Reg UnpackLo8(Reg a, Reg b) { return _mm256_unpacklo_epi8(a, b); }
    static Reg UnpackHi8(Reg a, Reg b) { return _mm256_unpackhi_epi8(a, b); }
    static Reg UnpackLo32(Reg a, Reg b) { return _mm256_unpacklo_epi32(a, b); }
    static Reg UnpackHi32(Reg a, Reg b) { return _mm256_unpackhi_epi32(a, b); }
    static Reg MulLo16(Reg a, Reg b) { return _mm256_mullo_epi16(a, b); }
    static Reg Add16(Reg a, Reg b) { return _mm256_add_epi16(a, b); }
    static Reg MulHiU16(Reg a, Reg b) { return _mm256_mulhi_epu16(a, b); }
    using ShiftCount = __m128i;
    static ShiftCount ShiftCountOf(int n) { return _mm_cvtsi32_si128(n); }
    static Reg ShrCount16(Reg a, ShiftCount n) { return _mm256_srl_epi16(a, n); }
    static Reg PackUS16(Reg a, Reg b) { return _mm256_packus_epi16(a, b); }
    static Reg MulAddPairs(Reg unsignedBytes, Reg signedBytes) {
        return _mm256_maddubs_epi16(unsignedBytes, signedBytes);
    }
    static Reg Shuffle8(Reg a, Reg indices) { return _mm256_shuffle_epi8(a, indices); }
};

}  // namespace

}  // namespace noise_reducer
