// SPDX-License-Identifier: GPL-2.0-or-later
// Which kernel ReduceNoise, ReduceNoiseFrameOnly and ReduceNoiseFrameOnlyOutOfPlace run. The levels are the
// rows of one table (core/level_table.cpp), lowest first: level 0 is
// "portable", the others are the SIMD kernels this build carries ("sse2",
// "avx2", ...), each needing a CPU that also runs the ones below. The best
// level the CPU supports is chosen once; ForceCpuLevel can lower it, never
// raise it above what the CPU has. The library reads no environment: the
// tool, the tests and the benchmark honour NOISE_REDUCER_CPU through
// core/cpu_environment.h, which the Windows module does not link.
#pragma once

#include <cstdint>

namespace noise_reducer {

struct BandEdges;
struct ConstFrameView;
struct FrameView;
struct NoiseReducerInstance;
struct RowScratch;

// A row of the table: 0 (Portable) up to CpuLevelCount() - 1.
enum class CpuLevel : int { Portable = 0 };

// The levels this build carries, whatever the CPU.
int CpuLevelCount();

// The level's name ("portable", "sse2", ...); "unknown" for a level outside
// the table.
const char* CpuLevelName(CpuLevel level);

// Parses one of the names of this build's levels; false for anything else.
bool ParseCpuLevel(const char* text, CpuLevel* level);

// The best level this build and this CPU support.
CpuLevel DetectedCpuLevel();

// The level ReduceNoise uses now.
CpuLevel ActiveCpuLevel();

// Makes ReduceNoise use this level; false (and no change) when the level is
// above DetectedCpuLevel(). Not safe to call while another thread filters.
bool ForceCpuLevel(CpuLevel level);

// A routine with ReduceNoise's contract.
using ReduceNoiseKernel = int32_t (*)(const FrameView& frame, const NoiseReducerInstance& instance);

// The kernel ReduceNoise runs at this level; null for a level above
// DetectedCpuLevel().
ReduceNoiseKernel ReduceNoiseKernelFor(CpuLevel level);

// The kernel ReduceNoise runs now: ReduceNoiseKernelFor(ActiveCpuLevel()).
ReduceNoiseKernel ActiveReduceNoiseKernel();

// A routine with ReduceNoiseFrameOnly's contract (core/noise_reducer.h).
using ReduceNoiseFrameOnlyKernel = int32_t (*)(const FrameView& frame, uint8_t lowThreshold, uint8_t highThreshold,
                                               const RowScratch& scratch);

// The kernel ReduceNoiseFrameOnly runs at this level; null for a level above
// DetectedCpuLevel().
ReduceNoiseFrameOnlyKernel ReduceNoiseFrameOnlyKernelFor(CpuLevel level);

// The kernel ReduceNoiseFrameOnly runs now.
ReduceNoiseFrameOnlyKernel ActiveReduceNoiseFrameOnlyKernel();

// A routine with ReduceNoiseFrameOnlyOutOfPlace's contract.
using ReduceNoiseOutOfPlaceKernel = int32_t (*)(const ConstFrameView& in, const FrameView& out, const BandEdges& edges,
                                                uint8_t lowThreshold, uint8_t highThreshold, const RowScratch& scratch);

// The kernel ReduceNoiseFrameOnlyOutOfPlace runs at this level; null for a
// level above DetectedCpuLevel().
ReduceNoiseOutOfPlaceKernel ReduceNoiseOutOfPlaceKernelFor(CpuLevel level);

// The kernel ReduceNoiseFrameOnlyOutOfPlace runs now.
ReduceNoiseOutOfPlaceKernel ActiveReduceNoiseOutOfPlaceKernel();

}  // namespace noise_reducer
