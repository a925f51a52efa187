// SPDX-License-Identifier: GPL-2.0-or-later
// noise-reducer-bench: ReduceNoise and ReduceNoiseFrameOnly at every CPU
// level this machine has, at 640x480, 1920x1080 and 3840x2160, against the
// memory traffic each entry cannot do without.
//
//   ReduceNoise/<level>/<W>x<H>        the sample photo with noise, tiled
//   ReduceNoise/<level>/<W>x<H>/flat   one colour: every pixel replaced
//   ReduceNoise/<level>/<W>x<H>/noise  uniform noise: no pixel replaced
//   ReduceNoiseFrameOnly/<level>/<W>x<H>[/flat|/noise]
//                                      the same frames through the entry that
//                                      works in a few rows of scratch
//   ReduceNoiseFrameOnlyOutOfPlace/<level>/<W>x<H>
//                                      the photo from one buffer to another
//                                      through the out-of-place entry (the
//                                      input is never written, so nothing is
//                                      restored between iterations)
//   InPlace/<W>x<H>                    one vector read and one write of every
//                                      byte of the frame, in place: the floor
//                                      of ReduceNoiseFrameOnly
//   Traffic/<W>x<H>                    the same for the frame and the three
//                                      work buffers, row by row as the kernels
//                                      go: the floor of ReduceNoise
//   Memcpy/<W>x<H>                     one memcpy of the frame
//   NoiseEstimate/<W>x<H>              EstimateNoise on the photo frame
//   CopyAndFilter/<W>x<H>              a frame from one buffer to another as
//                                      the frei0r plug-in once did it: a copy,
//                                      then ReduceNoiseFrameOnly in place
//   Frei0rUpdate/<N>/<W>x<H>           the plug-in's f0r_update from one
//                                      buffer to another with
//                                      NOISE_REDUCER_THREADS=N (bands of rows
//                                      on the band pool's threads); these
//                                      and CopyAndFilter also at 1280x720
//   Paired/Frei0rUpdate/<W>x<H>        CopyAndFilter and Frei0rUpdate at each
//                                      N, once per round in a shuffled order;
//                                      the counters are the medians of each
//                                      one's speed against CopyAndFilter
//   Paired/<entry>/<W>x<H>[/flat|/noise]
//                                      every level once per round on the same
//                                      restored frame, in a new shuffled order
//                                      each round; the counters are the
//                                      medians over the rounds of each level's
//                                      speed against portable ("<level>") and
//                                      against avx2 ("<level>/avx2"). On a
//                                      machine shared with other work, these
//                                      ratios hold far better than the times.
//   Paired/NoiseEstimate/<W>x<H>       EstimateNoise and both filter entries
//                                      at the top level, once each per round
//                                      on the same photo frame; the counters
//                                      are the medians of the estimate's time
//                                      over each filter pass's
//                                      ("estimate/frameonly",
//                                      "estimate/reducenoise")
//
// Thresholds are the defaults (16, 32). The frame is filtered in place, so
// each iteration first restores the input with the clock paused. Pass
// --benchmark_filter=... to pick cases; NOISE_REDUCER_CPU limits the levels.
//
// The cases live by subject: bench/bench_kernels.cpp, bench_estimate.cpp and
// bench_bands.cpp, over the frames of bench/bench_support.cpp.
#include <cstdio>
#include <string>

#include "bench/bench_support.h"
#include "core/cpu_environment.h"
#include "core/cpu_level.h"

using namespace noise_reducer;
using namespace noise_reducer::bench;

int main(int argc, char** argv) {
    std::string problem;
    if (!ApplyCpuLevelFromEnvironment(&problem)) {
        std::fprintf(stderr, "noise-reducer-bench: %s\n", problem.c_str());
        return 2;
    }
    // With NOISE_REDUCER_CPU set, only that level; otherwise every level.
    const int top = int(ActiveCpuLevel());
    static const Picture sample = LoadSample();
    for (const Size& s : kSizes) {
        RegisterKernelCases(&sample, s, top);
        RegisterEstimateCase(&sample, s);
    }
    for (const Size& s : kSizes) RegisterPairedKernelCases(&sample, s, top);
#if defined(NOISE_REDUCER_BENCH_FREI0R)
    for (const Size& s : kBandSizes) RegisterBandCases(&sample, s);
#endif
    for (const Size& s : kSizes) RegisterPairedEstimateCase(&sample, s);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
