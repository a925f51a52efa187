// SPDX-License-Identifier: GPL-2.0-or-later
// ReduceNoise with AVX-512 (F, BW and VL), 16 pixels per register. Compiled
// with -mavx512f -mavx512bw -mavx512vl: nothing here may be called on a CPU
// without them (and the operating system's support for the opmask and ZMM
// state), so everything but the entries has internal linkage.
//
// Masks are opmask registers: compares give them directly, selects and the
// edge loads and stores take them, and "any pixel" is a test of a plain
// integer. The first and last register of a row are read and written with
// masked loads and stores, which touch no byte of a masked-off pixel.
// GCC 12's AVX-512 intrinsics start some results from a deliberately
// undefined register, which its own -Wuninitialized then reports inside the
// header; nothing of it reaches this file's values.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include <cstdint>

namespace noise_reducer {

namespace {

// Unpacking and packing work within each 128-bit quarter; the kernel only
// ever packs what it unpacked, so the pixel order comes back unchanged.
struct Avx512 {
    using Reg = __m512i;
    static constexpr uint32_t kPixels = 16;
    // The trait's flags (core/simd/trait_contract.h).
    static constexpr bool kHasPairMultiply = true;
    static constexpr bool kHasByteLimitTest = true;
    static constexpr bool kHasTernaryLogic = true;
    static constexpr bool kHasMaskedMemory = true;
    static constexpr bool kHasByteWeightMix = false;  // no byte multiply; byte pairs serve a narrow band
    static constexpr bool kCarriesHorizontalStep = true;

    static Reg LoadU(const uint8_t* p) { return _mm512_loadu_si512(p); }
    static void StoreU(uint8_t* p, Reg v) { _mm512_storeu_si512(p, v); }
    static Reg Zero() { return _mm512_setzero_si512(); }
    static Reg Ones() { return _mm512_set1_epi32(-1); }
    static Reg Set32(int32_t v) { return _mm512_set1_epi32(v); }
    static Reg Set64(int64_t high, int64_t low) { return _mm512_set_epi64(high, low, high, low, high, low, high, low); }
    static Reg Avg(Reg a, Reg b) { return _mm512_avg_epu8(a, b); }
    static Reg Min(Reg a, Reg b) { return _mm512_min_epu8(a, b); }
    static Reg Max(Reg a, Reg b) { return _mm512_max_epu8(a, b); }
    static Reg Sub8(Reg a, Reg b) { return _mm512_sub_epi8(a, b); }
    static Reg And(Reg a, Reg b) { return _mm512_and_si512(a, b); }
    static Reg AndNot(Reg a, Reg b) { return _mm512_andnot_si512(a, b); }
    static Reg Or(Reg a, Reg b) { return _mm512_or_si512(a, b); }
    static Reg Xor(Reg a, Reg b) { return _mm512_xor_si512(a, b); }
    template <int table>
    static Reg Ternary(Reg a, Reg b, Reg c) {
        return _mm512_ternarylogic_epi32(a, b, c, table);
    }

    // One bit per pixel.
    using Mask = __mmask16;
    static Mask NoLanes() { return 0; }
    static Mask LaneMask(uint32_t i) { return Mask(1u << i); }
    static Mask FirstLanes(uint32_t n) { return Mask((1u << n) - 1u); }
    static Mask MaskOr(Mask a, Mask b) { return Mask(a | b); }
    static Mask MaskAndNot(Mask a, Mask b) { return Mask(~a & b); }
    static bool AnyTrue(Mask m) { return m != 0; }
    static Reg Select(Mask m, Reg a, Reg b) { return _mm512_mask_blend_epi32(m, b, a); }
    static Mask NoByteAbove(Reg a, Reg limit) {
        const Reg over = _mm512_subs_epu8(a, limit);
        return _mm512_testn_epi32_mask(over, over);
    }

    static Reg LoadLanes(Mask m, const uint8_t* p, Reg fallback) { return _mm512_mask_loadu_epi32(fallback, m, p); }
    static void StoreLanes(uint8_t* p, Mask m, Reg v) { _mm512_mask_storeu_epi32(p, m, v); }
    static Reg ShiftLanesUp(Reg v) {
        return _mm512_permutexvar_epi32(_mm512_set_epi32(14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0), v);
    }

    static Reg Sub32(Reg a, Reg b) { return _mm512_sub_epi32(a, b); }
    template <int n>
    static Reg Shl32(Reg a) {
        return _mm512_slli_epi32(a, n);
    }
    template <int n>
    static Reg Shr32(Reg a) {
        return _mm512_srli_epi32(a, n);
    }
    static Mask Less32(Reg a, Reg b) { return _mm512_cmplt_epi32_mask(a, b); }
    static Reg UnpackLo8(Reg a, Reg b) { return _mm512_unpacklo_epi8(a, b); }
    static Reg UnpackHi8(Reg a, Reg b) { return _mm512_unpackhi_epi8(a, b); }
    static Reg UnpackLo32(Reg a, Reg b) { return _mm512_unpacklo_epi32(a, b); }
    static Reg UnpackHi32(Reg a, Reg b) { return _mm512_unpackhi_epi32(a, b); }
    static Reg MulLo16(Reg a, Reg b) { return _mm512_mullo_epi16(a, b); }
    static Reg Add16(Reg a, Reg b) { return _mm512_add_epi16(a, b); }
    static Reg MulHiU16(Reg a, Reg b) { return _mm512_mulhi_epu16(a, b); }
    using ShiftCount = __m128i;
    static ShiftCount ShiftCountOf(int n) { return _mm_cvtsi32_si128(n); }
    static Reg ShrCount16(Reg a, ShiftCount n) { return _mm512_srl_epi16(a, n); }
    static Reg PackUS16(Reg a, Reg b) { return _mm512_packus_epi16(a, b); }
    static Reg MulAddPairs(Reg unsignedBytes, Reg signedBytes) {
        return _mm512_maddubs_epi16(unsignedBytes, signedBytes);
    }
    static Reg Shuffle8(Reg a, Reg indices) { return _mm512_shuffle_epi8(a, indices); }
};

}  // namespace

}  // namespace noise_reducer

#include "core/simd/reduce_body.inc"

NOISE_REDUCER_DEFINE_KERNELS(Avx512, Avx512)
