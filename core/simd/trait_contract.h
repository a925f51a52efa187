// SPDX-License-Identifier: GPL-2.0-or-later
// What the kernel body (core/simd/reduce_body.inc) asks of its vector trait
// V, checked by the compiler: MeetsTheContract<V>() stops the build with one
// message per missing or ill-typed operation, each naming it, before the
// body is instantiated. Included by the body alone, within an instruction-set
// file: everything here has internal linkage.
//
// V provides:
// - Reg, a register of kPixels 4-byte pixels: LoadU, StoreU; Zero, Ones,
//   Set32, Set64 (high and low half of each 128 bits); byte ops Avg (rounds
//   up), Min, Max, Sub8; bit ops And, AndNot (~a & b), Or, Xor; 32-bit ops
//   Sub32, Shl32<n>, Shr32<n>; UnpackLo8, UnpackHi8 (interleave the bytes of
//   the low or high 8 of each 128 bits), UnpackLo32, UnpackHi32; 16-bit ops
//   MulLo16, Add16, MulHiU16, ShrCount16, PackUS16.
// - Mask, one flag per pixel: Less32 (signed, per 32-bit lane) gives one;
//   Select(mask, a, b) takes a's pixels where the flag is set; MaskOr,
//   MaskAndNot (~a & b); AnyTrue; NoLanes and LaneMask(i) (pixel i alone).
// - ShiftCount, a count for ShrCount16, made by ShiftCountOf(n).
//
// and states each optional capability with a static constexpr bool flag,
// true or false (a trait without one of them does not compile, so a misspelt
// flag cannot quietly take the slower form). Where a flag is true the trait
// has the operations it names; where it is false the body uses the ops above
// instead, with the same bytes:
// - kHasPairMultiply: MulAddPairs (unsigned by signed bytes, pairs summed
//   into 16 bits) and Shuffle8 (bytes within each 128 bits), for the mix of a
//   band of at most 127.
// - kHasByteLimitTest: NoByteAbove(a, limit), the mask of the pixels none of
//   whose bytes is above the same byte of limit (unsigned).
// - kHasTernaryLogic: Ternary<table>(a, b, c), any bitwise function of three
//   registers, bit (4a + 2b + c) of table giving the result.
// - kHasMaskedMemory: FirstLanes(n) (pixels 0..n-1, n <= kPixels);
//   LoadLanes(mask, p, fallback), the pixels of the mask read from p and the
//   others taken from fallback; StoreLanes(p, mask, v), only the pixels of
//   the mask written; ShiftLanesUp(v), pixel i taking pixel i - 1 and pixel 0
//   kept. Neither may touch a byte of a pixel outside the mask. With them the
//   first and last register of a row are read and written in place instead
//   of through copies on the stack.
// - kHasByteWeightMix: SpreadLowByte32 (each 32-bit lane's low byte in all
//   four of its bytes) and widening byte multiplies: MulWidenLo8, MulWidenHi8
//   (the unsigned products of the low or high 8 bytes of each 128 bits, as
//   16-bit lanes in the order UnpackLo8/UnpackHi8 with Zero give) and
//   MulAddWidenLo8, MulAddWidenHi8 (the same products added to a register of
//   16-bit lanes, wrapping), for the mix of any band.
// - kCarriesHorizontalStep, no ops of its own: whether the frame-only entry
//   carries each row's horizontal step to the next row or computes it again
//   there; see CarriedRows in the body.
#pragma once

#include <cstdint>
#include <type_traits>

namespace noise_reducer {

namespace {

namespace contract {

// Has<V, Op>: Op<V> is well-formed. Each Op below is an operation called as
// the body calls it, well-formed only when the result has the type it needs.
template <class V, template <class> class Op, class = void>
constexpr bool Has = false;
template <class V, template <class> class Op>
constexpr bool Has<V, Op, std::void_t<Op<V>>> = true;

template <class Want, class Got>
using Gives = std::enable_if_t<std::is_same<Want, Got>::value>;
template <class V>
using R = typename V::Reg;
template <class V>
using M = typename V::Mask;
template <class V>
using C = typename V::ShiftCount;
template <class T>
T Any();  // a value of T, in unevaluated operands only

// clang-format off
template <class V> using TypeReg = decltype(sizeof(R<V>));
template <class V> using TypeMask = decltype(sizeof(M<V>));
template <class V> using TypeShiftCount = decltype(sizeof(C<V>));
template <class V> using PixelCount = Gives<const uint32_t, decltype(V::kPixels)>;
template <class V> using OpLoadU = Gives<R<V>, decltype(V::LoadU(Any<const uint8_t*>()))>;
template <class V> using OpStoreU = decltype(V::StoreU(Any<uint8_t*>(), Any<R<V>>()));
template <class V> using OpZero = Gives<R<V>, decltype(V::Zero())>;
template <class V> using OpOnes = Gives<R<V>, decltype(V::Ones())>;
template <class V> using OpSet32 = Gives<R<V>, decltype(V::Set32(int32_t()))>;
template <class V> using OpSet64 = Gives<R<V>, decltype(V::Set64(int64_t(), int64_t()))>;
template <class V> using OpAvg = Gives<R<V>, decltype(V::Avg(Any<R<V>>(), Any<R<V>>()))>;
template <class V> using OpMin = Gives<R<V>, decltype(V::Min(Any<R<V>>(), Any<R<V>>()))>;
template <class V> using OpMax = Gives<R<V>, decltype(V::Max(Any<R<V>>(), Any<R<V>>()))>;
template <class V> using OpSub8 = Gives<R<V>, decltype(V::Sub8(Any<R<V>>(), Any<R<V>>()))>;
template <class V> using OpAnd = Gives<R<V>, decltype(V::And(Any<R<V>>(), Any<R<V>>()))>;
template <class V> using OpAndNot = Gives<R<V>, decltype(V::AndNot(Any<R<V>>(), Any<R<V>>()))>;
template <class V> using OpOr = Gives<R<V>, decltype(V::Or(Any<R<V>>(), Any<R<V>>()))>;
template <class V> using OpXor = Gives<R<V>, decltype(V::Xor(Any<R<V>>(), Any<R<V>>()))>;
template <class V> using OpSub32 = Gives<R<V>, decltype(V::Sub32(Any<R<V>>(), Any<R<V>>()))>;
template <class V> using OpShl32 = Gives<R<V>, decltype(V::template Shl32<1>(Any<R<V>>()))>;
template <class V> using OpShr32 = Gives<R<V>, decltype(V::template Shr32<1>(Any<R<V>>()))>;
template <class V> using OpUnpackLo8 = Gives<R<V>, decltype(V::UnpackLo8(Any<R<V>>(), Any<R<V>>()))>;
template <class V> using OpUnpackHi8 = Gives<R<V>, decltype(V::UnpackHi8(Any<R<V>>(), Any<R<V>>()))>;
template <class V> using OpUnpackLo32 = Gives<R<V>, decltype(V::UnpackLo32(Any<R<V>>(), Any<R<V>>()))>;
template <class V> using OpUnpackHi32 = Gives<R<V>, decltype(V::UnpackHi32(Any<R<V>>(), Any<R<V>>()))>;
template <class V> using OpMulLo16 = Gives<R<V>, decltype(V::MulLo16(Any<R<V>>(), Any<R<V>>()))>;
template <class V> using OpAdd16 = Gives<R<V>, decltype(V::Add16(Any<R<V>>(), Any<R<V>>()))>;
template <class V> using OpMulHiU16 = Gives<R<V>, decltype(V::MulHiU16(Any<R<V>>(), Any<R<V>>()))>;
template <class V> using OpShrCount16 = Gives<R<V>, decltype(V::ShrCount16(Any<R<V>>(), Any<C<V>>()))>;
template <class V> using OpPackUS16 = Gives<R<V>, decltype(V::PackUS16(Any<R<V>>(), Any<R<V>>()))>;
template <class V> using OpShiftCountOf = Gives<C<V>, decltype(V::ShiftCountOf(int()))>;
template <class V> using OpLess32 = Gives<M<V>, decltype(V::Less32(Any<R<V>>(), Any<R<V>>()))>;
template <class V> using OpSelect = Gives<R<V>, decltype(V::Select(Any<M<V>>(), Any<R<V>>(), Any<R<V>>()))>;
template <class V> using OpMaskOr = Gives<M<V>, decltype(V::MaskOr(Any<M<V>>(), Any<M<V>>()))>;
template <class V> using OpMaskAndNot = Gives<M<V>, decltype(V::MaskAndNot(Any<M<V>>(), Any<M<V>>()))>;
template <class V> using OpAnyTrue = Gives<bool, decltype(V::AnyTrue(Any<M<V>>()))>;
template <class V> using OpNoLanes = Gives<M<V>, decltype(V::NoLanes())>;
template <class V> using OpLaneMask = Gives<M<V>, decltype(V::LaneMask(uint32_t()))>;
// Those of the flags.
template <class V> using OpMulAddPairs = Gives<R<V>, decltype(V::MulAddPairs(Any<R<V>>(), Any<R<V>>()))>;
template <class V> using OpShuffle8 = Gives<R<V>, decltype(V::Shuffle8(Any<R<V>>(), Any<R<V>>()))>;
template <class V> using OpNoByteAbove = Gives<M<V>, decltype(V::NoByteAbove(Any<R<V>>(), Any<R<V>>()))>;
template <class V> using OpTernary =
    Gives<R<V>, decltype(V::template Ternary<0xCA>(Any<R<V>>(), Any<R<V>>(), Any<R<V>>()))>;
template <class V> using OpFirstLanes = Gives<M<V>, decltype(V::FirstLanes(uint32_t()))>;
template <class V> using OpLoadLanes =
    Gives<R<V>, decltype(V::LoadLanes(Any<M<V>>(), Any<const uint8_t*>(), Any<R<V>>()))>;
template <class V> using OpStoreLanes = decltype(V::StoreLanes(Any<uint8_t*>(), Any<M<V>>(), Any<R<V>>()));
template <class V> using OpShiftLanesUp = Gives<R<V>, decltype(V::ShiftLanesUp(Any<R<V>>()))>;
template <class V> using OpSpreadLowByte32 = Gives<R<V>, decltype(V::SpreadLowByte32(Any<R<V>>()))>;
template <class V> using OpMulWidenLo8 = Gives<R<V>, decltype(V::MulWidenLo8(Any<R<V>>(), Any<R<V>>()))>;
template <class V> using OpMulWidenHi8 = Gives<R<V>, decltype(V::MulWidenHi8(Any<R<V>>(), Any<R<V>>()))>;
template <class V> using OpMulAddWidenLo8 =
    Gives<R<V>, decltype(V::MulAddWidenLo8(Any<R<V>>(), Any<R<V>>(), Any<R<V>>()))>;
template <class V> using OpMulAddWidenHi8 =
    Gives<R<V>, decltype(V::MulAddWidenHi8(Any<R<V>>(), Any<R<V>>(), Any<R<V>>()))>;
// The flags.
template <class V> using FlagPairMultiply = Gives<const bool, decltype(V::kHasPairMultiply)>;
template <class V> using FlagByteLimitTest = Gives<const bool, decltype(V::kHasByteLimitTest)>;
template <class V> using FlagTernaryLogic = Gives<const bool, decltype(V::kHasTernaryLogic)>;
template <class V> using FlagMaskedMemory = Gives<const bool, decltype(V::kHasMaskedMemory)>;
template <class V> using FlagByteWeightMix = Gives<const bool, decltype(V::kHasByteWeightMix)>;
template <class V> using FlagCarriesHorizontalStep = Gives<const bool, decltype(V::kCarriesHorizontalStep)>;
// clang-format on

}  // namespace contract

// Every flag declared, each a bool.
template <class V>
constexpr bool DeclaresEveryFlag() {
    using namespace contract;
    return Has<V, FlagPairMultiply> && Has<V, FlagByteLimitTest> && Has<V, FlagTernaryLogic> &&
           Has<V, FlagMaskedMemory> && Has<V, FlagByteWeightMix> && Has<V, FlagCarriesHorizontalStep>;
}

// One part of the contract: the message names what the trait lacks.
#define NOISE_REDUCER_NEEDS(ok, what)           \
    static_assert(ok, "the trait lacks " what); \
    meets = meets && (ok)

// The types and the operations every trait has; a message for each missing.
template <class V>
constexpr bool HasEveryOperation() {
    using namespace contract;
    bool meets = true;
    NOISE_REDUCER_NEEDS((Has<V, TypeReg>), "Reg, its register type");
    NOISE_REDUCER_NEEDS((Has<V, TypeMask>), "Mask, its type of one flag per pixel");
    NOISE_REDUCER_NEEDS((Has<V, TypeShiftCount>), "ShiftCount, the count ShrCount16 takes");
    NOISE_REDUCER_NEEDS((Has<V, PixelCount>), "kPixels, a static constexpr uint32_t");
    NOISE_REDUCER_NEEDS((Has<V, OpLoadU>), "Reg LoadU(const uint8_t*)");
    NOISE_REDUCER_NEEDS((Has<V, OpStoreU>), "StoreU(uint8_t*, Reg)");
    NOISE_REDUCER_NEEDS((Has<V, OpZero>), "Reg Zero()");
    NOISE_REDUCER_NEEDS((Has<V, OpOnes>), "Reg Ones()");
    NOISE_REDUCER_NEEDS((Has<V, OpSet32>), "Reg Set32(int32_t)");
    NOISE_REDUCER_NEEDS((Has<V, OpSet64>), "Reg Set64(int64_t high, int64_t low)");
    NOISE_REDUCER_NEEDS((Has<V, OpAvg>), "Reg Avg(Reg, Reg), the bytes' average rounding up");
    NOISE_REDUCER_NEEDS((Has<V, OpMin>), "Reg Min(Reg, Reg), the bytes' unsigned minimum");
    NOISE_REDUCER_NEEDS((Has<V, OpMax>), "Reg Max(Reg, Reg), the bytes' unsigned maximum");
    NOISE_REDUCER_NEEDS((Has<V, OpSub8>), "Reg Sub8(Reg, Reg), bytes subtracted wrapping");
    NOISE_REDUCER_NEEDS((Has<V, OpAnd>), "Reg And(Reg, Reg)");
    NOISE_REDUCER_NEEDS((Has<V, OpAndNot>), "Reg AndNot(Reg a, Reg b), ~a & b");
    NOISE_REDUCER_NEEDS((Has<V, OpOr>), "Reg Or(Reg, Reg)");
    NOISE_REDUCER_NEEDS((Has<V, OpXor>), "Reg Xor(Reg, Reg)");
    NOISE_REDUCER_NEEDS((Has<V, OpSub32>), "Reg Sub32(Reg, Reg)");
    NOISE_REDUCER_NEEDS((Has<V, OpShl32>), "template <int n> Reg Shl32(Reg)");
    NOISE_REDUCER_NEEDS((Has<V, OpShr32>), "template <int n> Reg Shr32(Reg), a logical shift");
    NOISE_REDUCER_NEEDS((Has<V, OpUnpackLo8>), "Reg UnpackLo8(Reg, Reg)");
    NOISE_REDUCER_NEEDS((Has<V, OpUnpackHi8>), "Reg UnpackHi8(Reg, Reg)");
    NOISE_REDUCER_NEEDS((Has<V, OpUnpackLo32>), "Reg UnpackLo32(Reg, Reg)");
    NOISE_REDUCER_NEEDS((Has<V, OpUnpackHi32>), "Reg UnpackHi32(Reg, Reg)");
    NOISE_REDUCER_NEEDS((Has<V, OpMulLo16>), "Reg MulLo16(Reg, Reg)");
    NOISE_REDUCER_NEEDS((Has<V, OpAdd16>), "Reg Add16(Reg, Reg)");
    NOISE_REDUCER_NEEDS((Has<V, OpMulHiU16>), "Reg MulHiU16(Reg, Reg)");
    NOISE_REDUCER_NEEDS((Has<V, OpShrCount16>), "Reg ShrCount16(Reg, ShiftCount)");
    NOISE_REDUCER_NEEDS((Has<V, OpPackUS16>), "Reg PackUS16(Reg, Reg), 16 to 8 bits saturating");
    NOISE_REDUCER_NEEDS((Has<V, OpShiftCountOf>), "ShiftCount ShiftCountOf(int)");
    NOISE_REDUCER_NEEDS((Has<V, OpLess32>), "Mask Less32(Reg, Reg), signed per 32-bit lane");
    NOISE_REDUCER_NEEDS((Has<V, OpSelect>), "Reg Select(Mask, Reg, Reg)");
    NOISE_REDUCER_NEEDS((Has<V, OpMaskOr>), "Mask MaskOr(Mask, Mask)");
    NOISE_REDUCER_NEEDS((Has<V, OpMaskAndNot>), "Mask MaskAndNot(Mask a, Mask b), ~a & b");
    NOISE_REDUCER_NEEDS((Has<V, OpAnyTrue>), "bool AnyTrue(Mask)");
    NOISE_REDUCER_NEEDS((Has<V, OpNoLanes>), "Mask NoLanes()");
    NOISE_REDUCER_NEEDS((Has<V, OpLaneMask>), "Mask LaneMask(uint32_t)");
    return meets;
}

// The six flags, and the operations of those that are set.
template <class V>
constexpr bool HasEveryFlagAndItsOperations() {
    using namespace contract;
    bool meets = true;
    NOISE_REDUCER_NEEDS((Has<V, FlagPairMultiply>), "the flag static constexpr bool kHasPairMultiply");
    NOISE_REDUCER_NEEDS((Has<V, FlagByteLimitTest>), "the flag static constexpr bool kHasByteLimitTest");
    NOISE_REDUCER_NEEDS((Has<V, FlagTernaryLogic>), "the flag static constexpr bool kHasTernaryLogic");
    NOISE_REDUCER_NEEDS((Has<V, FlagMaskedMemory>), "the flag static constexpr bool kHasMaskedMemory");
    NOISE_REDUCER_NEEDS((Has<V, FlagByteWeightMix>), "the flag static constexpr bool kHasByteWeightMix");
    NOISE_REDUCER_NEEDS((Has<V, FlagCarriesHorizontalStep>), "the flag static constexpr bool kCarriesHorizontalStep");
    if constexpr (DeclaresEveryFlag<V>()) {
        // A flag's operations are asked for only where the flag is set.
        NOISE_REDUCER_NEEDS((!V::kHasPairMultiply || Has<V, OpMulAddPairs>),
                            "Reg MulAddPairs(Reg, Reg), which kHasPairMultiply asks for");
        NOISE_REDUCER_NEEDS((!V::kHasPairMultiply || Has<V, OpShuffle8>),
                            "Reg Shuffle8(Reg, Reg), which kHasPairMultiply asks for");
        NOISE_REDUCER_NEEDS((!V::kHasByteLimitTest || Has<V, OpNoByteAbove>),
                            "Mask NoByteAbove(Reg, Reg), which kHasByteLimitTest asks for");
        NOISE_REDUCER_NEEDS((!V::kHasTernaryLogic || Has<V, OpTernary>),
                            "template <int table> Reg Ternary(Reg, Reg, Reg), which kHasTernaryLogic asks for");
        NOISE_REDUCER_NEEDS((!V::kHasMaskedMemory || Has<V, OpFirstLanes>),
                            "Mask FirstLanes(uint32_t), which kHasMaskedMemory asks for");
        NOISE_REDUCER_NEEDS((!V::kHasMaskedMemory || Has<V, OpLoadLanes>),
                            "Reg LoadLanes(Mask, const uint8_t*, Reg fallback), which kHasMaskedMemory asks for");
        NOISE_REDUCER_NEEDS((!V::kHasMaskedMemory || Has<V, OpStoreLanes>),
                            "StoreLanes(uint8_t*, Mask, Reg), which kHasMaskedMemory asks for");
        NOISE_REDUCER_NEEDS((!V::kHasMaskedMemory || Has<V, OpShiftLanesUp>),
                            "Reg ShiftLanesUp(Reg), which kHasMaskedMemory asks for");
        NOISE_REDUCER_NEEDS((!V::kHasByteWeightMix || Has<V, OpSpreadLowByte32>),
                            "Reg SpreadLowByte32(Reg), which kHasByteWeightMix asks for");
        NOISE_REDUCER_NEEDS((!V::kHasByteWeightMix || Has<V, OpMulWidenLo8>),
                            "Reg MulWidenLo8(Reg, Reg), which kHasByteWeightMix asks for");
        NOISE_REDUCER_NEEDS((!V::kHasByteWeightMix || Has<V, OpMulWidenHi8>),
                            "Reg MulWidenHi8(Reg, Reg), which kHasByteWeightMix asks for");
        NOISE_REDUCER_NEEDS((!V::kHasByteWeightMix || Has<V, OpMulAddWidenLo8>),
                            "Reg MulAddWidenLo8(Reg, Reg, Reg), which kHasByteWeightMix asks for");
        NOISE_REDUCER_NEEDS((!V::kHasByteWeightMix || Has<V, OpMulAddWidenHi8>),
                            "Reg MulAddWidenHi8(Reg, Reg, Reg), which kHasByteWeightMix asks for");
    }
    return meets;
}

#undef NOISE_REDUCER_NEEDS

// True, or the build stops with a message for each part of the contract V
// breaks, each naming it. The body instantiates nothing of V where this is
// false, so these messages are all the compiler says about V.
template <class V>
constexpr bool MeetsTheContract() {
    constexpr bool kOperations = HasEveryOperation<V>();  // both checked: every message at once
    constexpr bool kFlags = HasEveryFlagAndItsOperations<V>();
    return kOperations && kFlags;
}

}  // namespace

}  // namespace noise_reducer
