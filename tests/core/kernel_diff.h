// SPDX-License-Identifier: GPL-2.0-or-later
// A differential check of a ReduceNoise kernel against ReduceNoisePortable
// (and of the frame-only kernels against the same reference),
// free of any test framework so that the native suite and the Windows test
// host (run under Wine) share it.
//
// Every case is a random frame with random padding and guard bytes before and
// after the frame and each buffer, buffers prefilled with unrelated content,
// and a pair of thresholds; both kernels run on identical copies and every
// byte of the four areas, guards included, must agree. A difference in a row's
// padding or behind the last row is reported as "wrote past the right edge".
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/cpu_level.h"

// The seed from NOISE_REDUCER_TEST_SEED (decimal or 0x hex) when set, else a
// fresh one.
uint64_t KernelDiffSeed();

// Runs all cases on `kernel`, printing each failure (with the seed and the
// case) to `log`; returns the number of failed cases.
int RunKernelDifferential(noise_reducer::ReduceNoiseKernel kernel, const char* kernelName, uint64_t seed, FILE* log);

// The same cases for a ReduceNoiseFrameOnly kernel against ReduceNoisePortable:
// every frame byte, guards and padding included, must agree, but for the
// fourth byte of a pixel replaced whole outside the last column; the scratch
// (exactly FrameOnlyScratchBytes, with guard bytes or a fence page behind,
// prefilled with unrelated content) must not be written outside. Then a
// missing or short scratch must be refused untouched. Returns the number of
// failed cases.
int RunFrameOnlyDifferential(noise_reducer::ReduceNoiseFrameOnlyKernel kernel, const char* kernelName, uint64_t seed,
                             FILE* log);

// The same cases for a ReduceNoiseFrameOnlyOutOfPlace kernel: each frame is
// a band of rows of a larger one (the whole of it, its middle with the rows
// above and below given apart, its top or its bottom) read from a buffer of
// its own and written to another of its own pitch, or in place. Every byte
// of the output, guards and padding included, must be ReduceNoisePortable's
// for the larger frame's rows, with every fourth byte from the input; the
// input, the rows next to the band and the scratch's surroundings must not
// be written. Then mismatched sizes and a missing or short scratch must be
// refused untouched. Returns the number of failed cases.
int RunOutOfPlaceDifferential(noise_reducer::ReduceNoiseOutOfPlaceKernel kernel, const char* kernelName, uint64_t seed,
                              FILE* log);
