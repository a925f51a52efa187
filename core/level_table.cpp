// SPDX-License-Identifier: GPL-2.0-or-later
// The CPU levels, lowest first. A level's row is compiled in when the build
// carries its kernel file (NOISE_REDUCER_LEVEL_<NAME>, set by its build rule
// in core/CMakeLists.txt); the kernel file defines the entries named in
// the row with NOISE_REDUCER_DEFINE_KERNELS.
#include "core/level_table.h"

#include "core/noise_reducer.h"

#if defined(__i386__) || defined(__x86_64__)
#include "core/x86/cpu_features.h"
#endif
#if defined(__aarch64__)
#include "core/arm/cpu_features.h"
#endif

// The entries of a level's kernel file.
#define NOISE_REDUCER_DECLARE_KERNELS(Suffix)                                                                 \
    int32_t ReduceNoise##Suffix(const FrameView& frame, const NoiseReducerInstance& instance);                \
    int32_t ReduceNoiseFrameOnly##Suffix(const FrameView& frame, uint8_t lowThreshold, uint8_t highThreshold, \
                                         const RowScratch& scratch);                                          \
    int32_t ReduceNoiseFrameOnlyOutOfPlace##Suffix(const ConstFrameView& in, const FrameView& out,            \
                                                   const BandEdges& edges, uint8_t lowThreshold,              \
                                                   uint8_t highThreshold, const RowScratch& scratch)

namespace noise_reducer {
namespace {

bool EveryCpu() noexcept { return true; }

}  // namespace

#if defined(NOISE_REDUCER_LEVEL_SSE2)
NOISE_REDUCER_DECLARE_KERNELS(Sse2);  // 4 pixels per register
#endif
#if defined(NOISE_REDUCER_LEVEL_AVX2)
NOISE_REDUCER_DECLARE_KERNELS(Avx2);  // 8 pixels per register
#endif
#if defined(NOISE_REDUCER_LEVEL_AVX512)
NOISE_REDUCER_DECLARE_KERNELS(Avx512);  // 16 pixels per register
#endif
#if defined(NOISE_REDUCER_LEVEL_NEON)
NOISE_REDUCER_DECLARE_KERNELS(Neon);  // 4 pixels per register
#endif

namespace {

constexpr CpuLevelRow kRows[] = {
    {"portable", EveryCpu, ReduceNoisePortable, ReduceNoiseFrameOnlyPortable, ReduceNoiseFrameOnlyOutOfPlacePortable},
#if defined(NOISE_REDUCER_LEVEL_SSE2)
    {"sse2", CpuHasSse2, ReduceNoiseSse2, ReduceNoiseFrameOnlySse2, ReduceNoiseFrameOnlyOutOfPlaceSse2},
#endif
#if defined(NOISE_REDUCER_LEVEL_AVX2)
    {"avx2", CpuHasAvx2, ReduceNoiseAvx2, ReduceNoiseFrameOnlyAvx2, ReduceNoiseFrameOnlyOutOfPlaceAvx2},
#endif
#if defined(NOISE_REDUCER_LEVEL_AVX512)
    {"avx512", CpuHasAvx512, ReduceNoiseAvx512, ReduceNoiseFrameOnlyAvx512, ReduceNoiseFrameOnlyOutOfPlaceAvx512},
#endif
#if defined(NOISE_REDUCER_LEVEL_NEON)
    {"neon", CpuHasNeon, ReduceNoiseNeon, ReduceNoiseFrameOnlyNeon, ReduceNoiseFrameOnlyOutOfPlaceNeon},
#endif
};

}  // namespace

const CpuLevelRow* CpuLevelRows(int* count) {
    *count = int(sizeof(kRows) / sizeof(kRows[0]));
    return kRows;
}

}  // namespace noise_reducer
