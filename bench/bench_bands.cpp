// SPDX-License-Identifier: GPL-2.0-or-later
// The benchmark's band cases: the frei0r plug-in's update, whose frames are
// cut into bands on the band pool's threads, at each thread count, against a
// copy and the frame-only filter in place.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/noise_reducer.h"
#include "frei0r/frei0r_api.h"
#include "settings/thresholds.h"

using namespace noise_reducer;
using namespace noise_reducer::bench;

namespace {

// The thread counts of the plug-in's rows.
const unsigned kUpdateThreads[] = {1, 2, 4, 8};

// A frame from `in` to `out` as the plug-in did it before it had bands.
void CopyAndFilter(const std::vector<uint8_t>& in, std::vector<uint8_t>* out, uint32_t w, uint32_t h,
                   const RowScratch& rows) {
    std::memcpy(out->data(), in.data(), in.size());
    ReduceNoiseFrameOnly(FrameView{out->data(), w, h, int32_t(4 * w)}, kDefaultLowThreshold, kDefaultHighThreshold,
                         rows);
}

struct Frei0rInstanceDeleter {
    void operator()(void* instance) const { f0r_destruct(instance); }
};
using Frei0rInstance = std::unique_ptr<void, Frei0rInstanceDeleter>;

// An instance made with NOISE_REDUCER_THREADS=threads. The band pool is
// shared and keeps the workers its first instance started, so the instance
// with the most threads is to be made first.
Frei0rInstance MakeFrei0rInstance(unsigned threads, uint32_t w, uint32_t h) {
    setenv("NOISE_REDUCER_THREADS", std::to_string(threads).c_str(), 1);
    Frei0rInstance instance(f0r_construct(w, h));
    unsetenv("NOISE_REDUCER_THREADS");
    return instance;
}

void BenchCopyAndFilter(benchmark::State& state, const Picture* sample, Size size) {
    const uint32_t w = size.w, h = size.h;
    std::vector<uint8_t> scratch;
    if (!MakeScratch(state, w, &scratch)) return;
    const std::vector<uint8_t> input = MakeFrame(Content::Photo, *sample, w, h);
    std::vector<uint8_t> out(input.size(), 0);
    const RowScratch rows{scratch.data(), scratch.size()};
    for (auto _ : state) {
        CopyAndFilter(input, &out, w, h, rows);
        benchmark::ClobberMemory();
    }
    SetCounters(state, w, h);
}

void BenchFrei0rUpdate(benchmark::State& state, const Picture* sample, Size size, unsigned threads) {
    const uint32_t w = size.w, h = size.h;
    const Frei0rInstance instance = MakeFrei0rInstance(threads, w, h);
    if (instance == nullptr) {
        state.SkipWithError("f0r_construct refused the size");
        return;
    }
    const std::vector<uint8_t> input = MakeFrame(Content::Photo, *sample, w, h);
    std::vector<uint8_t> out(input.size(), 0);
    for (auto _ : state) {
        f0r_update(instance.get(), 0, reinterpret_cast<const uint32_t*>(input.data()),
                   reinterpret_cast<uint32_t*>(out.data()));
        benchmark::ClobberMemory();
    }
    SetCounters(state, w, h);
}

// One round per iteration: CopyAndFilter and the update at each thread count,
// in a new shuffled order each round, each into its own output (as a host's
// output buffer, not in the cache when the frame begins); the counters are
// the medians of each one's speed against CopyAndFilter in the same round.
void BenchPairedUpdate(benchmark::State& state, const Picture* sample, Size size) {
    const uint32_t w = size.w, h = size.h;
    std::vector<uint8_t> scratch;
    if (!MakeScratch(state, w, &scratch)) return;
    const RowScratch rows{scratch.data(), scratch.size()};
    const std::vector<uint8_t> input = MakeFrame(Content::Photo, *sample, w, h);
    constexpr size_t kRuns = 1 + sizeof kUpdateThreads / sizeof kUpdateThreads[0];
    std::vector<Frei0rInstance> instances;
    for (size_t i = kRuns - 1; i > 0; --i) instances.push_back(MakeFrei0rInstance(kUpdateThreads[i - 1], w, h));
    std::reverse(instances.begin(), instances.end());
    for (const Frei0rInstance& instance : instances) {
        if (instance == nullptr) {
            state.SkipWithError("f0r_construct refused the size");
            return;
        }
    }
    std::vector<std::vector<uint8_t>> outs(kRuns, std::vector<uint8_t>(input.size(), 0));
    auto run = [&](size_t i) {
        if (i == 0) {
            CopyAndFilter(input, &outs[0], w, h, rows);
        } else {
            f0r_update(instances[i - 1].get(), 0, reinterpret_cast<const uint32_t*>(input.data()),
                       reinterpret_cast<uint32_t*>(outs[i].data()));
        }
    };
    std::vector<size_t> order(kRuns);
    std::iota(order.begin(), order.end(), 0);
    for (size_t i : order) run(i);  // every page touched
    for (size_t i = 1; i < kRuns; ++i) {
        if (outs[i] != outs[0]) {
            state.SkipWithError("the update's bytes differ from the copy and filter's");
            return;
        }
    }
    std::mt19937 shuffle(20240612u);
    std::vector<std::vector<double>> speedup(kRuns);
    std::vector<double> seconds(kRuns);
    for (auto _ : state) {
        std::shuffle(order.begin(), order.end(), shuffle);
        double round = 0;
        for (size_t i : order) {
            const auto start = std::chrono::steady_clock::now();
            run(i);
            benchmark::ClobberMemory();
            seconds[i] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            round += seconds[i];
        }
        state.SetIterationTime(round);
        for (size_t i = 1; i < kRuns; ++i) speedup[i].push_back(seconds[0] / seconds[i]);
    }
    for (size_t i = 1; i < kRuns; ++i) {
        state.counters["threads=" + std::to_string(kUpdateThreads[i - 1])] = Median(speedup[i]);
    }
}

}  // namespace

namespace noise_reducer::bench {

void RegisterBandCases(const Picture* sample, Size s) {
    const std::string dims = Dims(s);
    benchmark::RegisterBenchmark(("CopyAndFilter/" + dims).c_str(), BenchCopyAndFilter, sample, s)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    for (unsigned threads : kUpdateThreads) {
        const std::string name = "Frei0rUpdate/" + std::to_string(threads) + "/" + dims;
        benchmark::RegisterBenchmark(name.c_str(), BenchFrei0rUpdate, sample, s, threads)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::RegisterBenchmark(("Paired/Frei0rUpdate/" + dims).c_str(), BenchPairedUpdate, sample, s)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(s.w > 1920 ? 15 : 41);
}

}  // namespace noise_reducer::bench
