// SPDX-License-Identifier: GPL-2.0-or-later
// The benchmark's estimate cases: EstimateNoise alone, and beside both
// filter entries in paired rounds.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/noise_estimate.h"
#include "core/noise_reducer.h"
#include "settings/thresholds.h"

using namespace noise_reducer;
using namespace noise_reducer::bench;

namespace {

// The loop restores nothing between iterations, since EstimateNoise takes a ConstFrameView and so
// reads the same input each time. The scratch is allocated before the loop to keep the allocation
// out of the time.
void BenchNoiseEstimate(benchmark::State& state, const Picture* sample, Size size) {
    const std::vector<uint8_t> frame = MakeFrame(Content::Photo, *sample, size.w, size.h);
    std::vector<float> scratch(kNoiseEstimateScratchValues);
    const ConstFrameView view{frame.data(), size.w, size.h, int32_t(4 * size.w)};
    NoiseEstimate estimate{};
    for (auto _ : state) {
        EstimateNoise(view, NoiseEstimateScratch{scratch.data(), scratch.size()}, &estimate);
        benchmark::DoNotOptimize(estimate);
    }
    // Both counters come from the last iteration's estimate, as every pass overwrites the same
    // struct.
    state.counters["sigma"] = estimate.sigma;
    state.counters["tiles"] = estimate.tilesSampled;
    SetCounters(state, size.w, size.h);
}

// One round per iteration: the estimate, the frame-only filter and the full
// filter at the level in use, once each on the same restored frame, in an
// order shuffled anew each round.
void BenchPairedEstimate(benchmark::State& state, const Picture* sample, Size size) {
    const uint32_t w = size.w, h = size.h;
    std::vector<uint8_t> rowScratch;
    if (!MakeScratch(state, w, &rowScratch)) return;
    const std::vector<uint8_t> input = MakeFrame(Content::Photo, *sample, w, h);
    std::vector<uint8_t> frame(input), blur(input.size()), max(input.size()), min(input.size());
    std::vector<float> scratch(kNoiseEstimateScratchValues);
    const FrameView view{frame.data(), w, h, int32_t(4 * w)};
    const NoiseReducerInstance instance{blur.data(), max.data(), min.data(), kDefaultLowThreshold,
                                        kDefaultHighThreshold};
    const RowScratch rows{rowScratch.data(), rowScratch.size()};
    NoiseEstimate estimate{};
    // Runs one contender (0 estimate, 1 frame-only filter, 2 full filter) and returns its seconds.
    // The numbers double as indices into `seconds` below.
    auto run = [&](int which) {
        // Both filters write into the frame, so without this copy the next contender would work on
        // filtered pixels. It comes before the clock starts and is not counted.
        std::memcpy(frame.data(), input.data(), input.size());
        const auto start = std::chrono::steady_clock::now();
        if (which == 0) {
            EstimateNoise(ConstFrameView{frame.data(), w, h, int32_t(4 * w)},
                          NoiseEstimateScratch{scratch.data(), scratch.size()}, &estimate);
            benchmark::DoNotOptimize(estimate);
        } else if (which == 1) {
            ReduceNoiseFrameOnly(view, kDefaultLowThreshold, kDefaultHighThreshold, rows);
        } else {
            ReduceNoise(view, instance);
        }
        // Makes the compiler treat the filtered bytes as observed, so the stores cannot be dropped
        // before the clock is read.
        benchmark::ClobberMemory();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    int order[3] = {0, 1, 2};
    for (int which : order) run(which);  // every page touched
    // A fixed seed, set up outside the loop: the orders differ from round to round but repeat from
    // run to run with the same standard library.
    std::mt19937 shuffle(20261218u);
    std::vector<double> versusFrameOnly, versusReduceNoise;
    for (auto _ : state) {
        std::shuffle(std::begin(order), std::end(order), shuffle);
        double seconds[3];
        // Indexed by contender, not by position in the order, so the ratios below hold however the
        // round was shuffled.
        for (int which : order) seconds[which] = run(which);
        state.SetIterationTime(seconds[0] + seconds[1] + seconds[2]);
        // The estimate's time is on top, so lower is cheaper: 2 ms against a filter's 8 ms gives
        // 0.25.
        versusFrameOnly.push_back(seconds[0] / seconds[1]);
        versusReduceNoise.push_back(seconds[0] / seconds[2]);
    }
    state.counters["estimate/frameonly"] = Median(versusFrameOnly);
    state.counters["estimate/reducenoise"] = Median(versusReduceNoise);
}

}  // namespace

namespace noise_reducer::bench {

void RegisterEstimateCase(const Picture* sample, Size s) {
    benchmark::RegisterBenchmark(("NoiseEstimate/" + Dims(s)).c_str(), BenchNoiseEstimate, sample, s)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

void RegisterPairedEstimateCase(const Picture* sample, Size s) {
    // Only the pointer to the sample is kept until the benchmarks run, so the picture has to
    // outlive them. Both round counts are odd, so Median returns a ratio really measured and not
    // the mean of two.
    benchmark::RegisterBenchmark(("Paired/NoiseEstimate/" + Dims(s)).c_str(), BenchPairedEstimate, sample, s)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(s.w > 1920 ? 21 : 101);
}

}  // namespace noise_reducer::bench
