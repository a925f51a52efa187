// SPDX-License-Identifier: GPL-2.0-or-later
// ReduceNoise with NEON (Advanced SIMD), 4 pixels per 128-bit register.
// NEON is part of every AArch64 CPU, so this file needs no flags of its own;
// as in every kernel file, everything but the entries has internal
// linkage.
#include <arm_neon.h>

#include <cstdint>

namespace noise_reducer {

namespace {

// Registers are bytes; the 16- and 32-bit operations reinterpret them, which
// costs nothing. A mask is one 32-bit lane per pixel, all ones or all zeros,
// as NEON's comparisons give it.
struct Neon {
    using Reg = uint8x16_t;
    using Mask = uint32x4_t;
    static constexpr uint32_t kPixels = 4;
    // The trait's flags (core/simd/trait_contract.h). NEON has no
    // multiply-add of unsigned by signed byte pairs, but it multiplies bytes
    // into 16-bit lanes directly, so both weights of the band's mix stay
    // bytes. The byte-limit test and the bit selects are below.
    static constexpr bool kHasPairMultiply = false;
    static constexpr bool kHasByteWeightMix = true;
    static constexpr bool kHasMaskedMemory = false;  // no masked loads or stores (SVE has them)
    // Carried as at avx2, though the registers are 16 bytes as at sse2,
    // where computing the step again measured faster; not measured on ARM
    // hardware (the figures under qemu say nothing about it).
    static constexpr bool kCarriesHorizontalStep = true;

    static uint16x8_t U16(Reg a) { return vreinterpretq_u16_u8(a); }
    static uint32x4_t U32(Reg a) { return vreinterpretq_u32_u8(a); }
    static Reg Bytes(uint16x8_t a) { return vreinterpretq_u8_u16(a); }
    static Reg Bytes(uint32x4_t a) { return vreinterpretq_u8_u32(a); }

    static Reg LoadU(const uint8_t* p) { return vld1q_u8(p); }
    static void StoreU(uint8_t* p, Reg v) { vst1q_u8(p, v); }
    static Reg Zero() { return vdupq_n_u8(0); }
    static Reg Ones() { return vdupq_n_u8(0xFF); }
    static Reg Set32(int32_t v) { return Bytes(vdupq_n_u32(uint32_t(v))); }
    static Reg Set64(int64_t high, int64_t low) {
        return vreinterpretq_u8_u64(vcombine_u64(vcreate_u64(uint64_t(low)), vcreate_u64(uint64_t(high))));
    }

    // (a + b + 1) >> 1 without overflow: the rounding halving add.
    static Reg Avg(Reg a, Reg b) { return vrhaddq_u8(a, b); }
    static Reg Min(Reg a, Reg b) { return vminq_u8(a, b); }
    static Reg Max(Reg a, Reg b) { return vmaxq_u8(a, b); }
    static Reg Sub8(Reg a, Reg b) { return vsubq_u8(a, b); }
    static Reg And(Reg a, Reg b) { return vandq_u8(a, b); }
    static Reg AndNot(Reg a, Reg b) { return vbicq_u8(b, a); }  // b & ~a
    static Reg Or(Reg a, Reg b) { return vorrq_u8(a, b); }
    static Reg Xor(Reg a, Reg b) { return veorq_u8(a, b); }

    static Mask NoLanes() { return vdupq_n_u32(0); }
    static Mask LaneMask(uint32_t i) {
        static constexpr uint32_t kLanes[4] = {0, 1, 2, 3};
        return vceqq_u32(vld1q_u32(kLanes), vdupq_n_u32(i));
    }
    static Mask MaskOr(Mask a, Mask b) { return vorrq_u32(a, b); }
    static Mask MaskAndNot(Mask a, Mask b) { return vbicq_u32(b, a); }
    // Each lane narrowed to its upper half: one 64-bit scalar to test.
    static bool AnyTrue(Mask m) { return vget_lane_u64(vreinterpret_u64_u16(vshrn_n_u32(m, 16)), 0) != 0; }
    static Reg Select(Mask m, Reg a, Reg b) { return vbslq_u8(Bytes(m), a, b); }

    // Pixels none of whose bytes is above the same byte of limit: one byte
    // compare, then each 32-bit lane compared with zero.
    static constexpr bool kHasByteLimitTest = true;
    static Mask NoByteAbove(Reg a, Reg limit) { return vceqzq_u32(U32(vcgtq_u8(a, limit))); }

    // Bit select is NEON's own three-register function (bsl, bit, bif); the
    // body asks for it and for its form with the second operand inverted.
    static constexpr bool kHasTernaryLogic = true;
    template <int table>
    static Reg Ternary(Reg a, Reg b, Reg c) {
        static_assert(table == 0xCA || table == 0x3A, "written for a ? b : c and a ? ~b : c only");
        if constexpr (table == 0xCA) {
            return vbslq_u8(a, b, c);
        } else {
            return vbslq_u8(a, vmvnq_u8(b), c);
        }
    }

    static Reg Sub32(Reg a, Reg b) { return Bytes(vsubq_u32(U32(a), U32(b))); }
    template <int n>
    static Reg Shl32(Reg a) {
        return Bytes(vshlq_n_u32(U32(a), n));
    }
    template <int n>
    static Reg Shr32(Reg a) {
        return Bytes(vshrq_n_u32(U32(a), n));
    }
    static Mask Less32(Reg a, Reg b) { return vcltq_s32(vreinterpretq_s32_u8(a), vreinterpretq_s32_u8(b)); }

    // One 128-bit register is its own "half": zip1 and zip2 interleave the
    // low and the high eight bytes (or two 32-bit lanes).
    static Reg UnpackLo8(Reg a, Reg b) { return vzip1q_u8(a, b); }
    static Reg UnpackHi8(Reg a, Reg b) { return vzip2q_u8(a, b); }
    static Reg UnpackLo32(Reg a, Reg b) { return Bytes(vzip1q_u32(U32(a), U32(b))); }
    static Reg UnpackHi32(Reg a, Reg b) { return Bytes(vzip2q_u32(U32(a), U32(b))); }

    static Reg MulLo16(Reg a, Reg b) { return Bytes(vmulq_u16(U16(a), U16(b))); }
    static Reg Add16(Reg a, Reg b) { return Bytes(vaddq_u16(U16(a), U16(b))); }
    // The upper halves of the 32-bit products, taken with one unzip.
    static Reg MulHiU16(Reg a, Reg b) {
        const uint32x4_t lo = vmull_u16(vget_low_u16(U16(a)), vget_low_u16(U16(b)));
        const uint32x4_t hi = vmull_high_u16(U16(a), U16(b));
        return Bytes(vuzp2q_u16(vreinterpretq_u16_u32(lo), vreinterpretq_u16_u32(hi)));
    }
    // NEON shifts by a register count; a negative count shifts right.
    using ShiftCount = int16x8_t;
    static ShiftCount ShiftCountOf(int n) { return vdupq_n_s16(int16_t(-n)); }
    static Reg ShrCount16(Reg a, ShiftCount n) { return Bytes(vshlq_u16(U16(a), n)); }
    static Reg SpreadLowByte32(Reg a) {
        static constexpr uint8_t kLowBytes[16] = {0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12};
        return vqtbl1q_u8(a, vld1q_u8(kLowBytes));
    }
    static Reg MulWidenLo8(Reg a, Reg b) { return Bytes(vmull_u8(vget_low_u8(a), vget_low_u8(b))); }
    static Reg MulWidenHi8(Reg a, Reg b) { return Bytes(vmull_high_u8(a, b)); }
    static Reg MulAddWidenLo8(Reg acc, Reg a, Reg b) {
        return Bytes(vmlal_u8(U16(acc), vget_low_u8(a), vget_low_u8(b)));
    }
    static Reg MulAddWidenHi8(Reg acc, Reg a, Reg b) { return Bytes(vmlal_high_u8(U16(acc), a, b)); }
    static Reg PackUS16(Reg a, Reg b) {
        const int16x8_t sa = vreinterpretq_s16_u8(a), sb = vreinterpretq_s16_u8(b);
        return vqmovun_high_s16(vqmovun_s16(sa), sb);
    }
};

}  // namespace

}  // namespace noise_reducer

#include "core/simd/reduce_body.inc"

NOISE_REDUCER_DEFINE_KERNELS(Neon, Neon)
