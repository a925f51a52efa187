// SPDX-License-Identifier: GPL-2.0-or-later
// The benchmark's kernel cases: each entry at each CPU level, the memory
// traffic each entry cannot do without, and the levels in paired rounds.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/noise_reducer.h"
#include "settings/thresholds.h"

using namespace noise_reducer;
using namespace noise_reducer::bench;

namespace {

// ReduceNoise takes no level argument, so UseLevel has to force the level before the first call.
// When the level is refused, UseLevel has already marked the state as skipped and returning is all
// that is left to do.
void BenchReduceNoise(benchmark::State& state, CpuLevel level, Content content, const Picture* sample, Size size) {
    if (!UseLevel(state, level)) return;
    const uint32_t w = size.w, h = size.h;
    const std::vector<uint8_t> input = MakeFrame(content, *sample, w, h);
    std::vector<uint8_t> frame(input), blur(input.size()), max(input.size()), min(input.size());
    // The views hold raw pointers into these vectors, so the vectors must keep their size from
    // here on; the restore copies into the same storage.
    const FrameView view{frame.data(), w, h, int32_t(4 * w)};
    const NoiseReducerInstance instance{blur.data(), max.data(), min.data(), kDefaultLowThreshold,
                                        kDefaultHighThreshold};
    ReduceNoise(view, instance);  // touch every page once
    for (auto _ : state) {
        // The filter works in place. Without the restore, each iteration after the first would
        // filter the previous one's output, with a different share of pixels to replace.
        state.PauseTiming();
        std::memcpy(frame.data(), input.data(), input.size());
        state.ResumeTiming();
        ReduceNoise(view, instance);
        benchmark::ClobberMemory();
    }
    SetCounters(state, w, h);
}

void BenchReduceNoiseFrameOnly(benchmark::State& state, CpuLevel level, Content content, const Picture* sample,
                               Size size) {
    if (!UseLevel(state, level)) return;
    const uint32_t w = size.w, h = size.h;
    std::vector<uint8_t> scratch;
    if (!MakeScratch(state, w, &scratch)) return;
    const std::vector<uint8_t> input = MakeFrame(content, *sample, w, h);
    std::vector<uint8_t> frame(input);
    const FrameView view{frame.data(), w, h, int32_t(4 * w)};
    const RowScratch rows{scratch.data(), scratch.size()};
    // This first call both touches the pages and checks the scratch. The timed loop passes the
    // same arguments, so it ignores the return value.
    if (ReduceNoiseFrameOnly(view, kDefaultLowThreshold, kDefaultHighThreshold, rows) != 0) {
        state.SkipWithError("scratch refused");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(frame.data(), input.data(), input.size());
        state.ResumeTiming();
        ReduceNoiseFrameOnly(view, kDefaultLowThreshold, kDefaultHighThreshold, rows);
        benchmark::ClobberMemory();
    }
    SetCounters(state, w, h);
}

void BenchOutOfPlace(benchmark::State& state, CpuLevel level, const Picture* sample, Size size) {
    if (!UseLevel(state, level)) return;
    const uint32_t w = size.w, h = size.h;
    std::vector<uint8_t> scratch;
    if (!MakeScratch(state, w, &scratch)) return;
    const std::vector<uint8_t> input = MakeFrame(Content::Photo, *sample, w, h);
    std::vector<uint8_t> out(input.size(), 0);
    const ConstFrameView in{input.data(), w, h, int32_t(4 * w)};
    const FrameView to{out.data(), w, h, int32_t(4 * w)};
    const RowScratch rows{scratch.data(), scratch.size()};
    // The views cover all h rows, so the frame goes through as one piece and no band edges are
    // given.
    const BandEdges none{nullptr, nullptr};
    if (ReduceNoiseFrameOnlyOutOfPlace(in, to, none, kDefaultLowThreshold, kDefaultHighThreshold, rows) != 0) {
        state.SkipWithError("scratch refused");
        return;
    }
    for (auto _ : state) {
        ReduceNoiseFrameOnlyOutOfPlace(in, to, none, kDefaultLowThreshold, kDefaultHighThreshold, rows);
        benchmark::ClobberMemory();
    }
    SetCounters(state, w, h);
}

// SetCounters counts the frame's bytes once, although a copy both reads and writes them, so the
// rate compares directly with the filter cases of the same size.
void BenchMemcpy(benchmark::State& state, Size size) {
    const size_t bytes = size_t(size.w) * size.h * 4;
    // Filling both buffers also writes to all their pages, so first-touch page faults fall before
    // the timed loop.
    std::vector<uint8_t> src(bytes, 7), dst(bytes, 0);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), bytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    SetCounters(state, size.w, size.h);
}

// 16 bytes, read and written as one vector.
typedef uint8_t Block __attribute__((vector_size(16)));

// Reads and writes every byte of [p, p + bytes) once, in place, vector by
// vector. key is zero, but the compiler cannot know it, so every load and
// store happens.
void TouchInPlace(uint8_t* p, size_t bytes, Block key) {
    size_t i = 0;
    for (; i + 4 * sizeof(Block) <= bytes; i += 4 * sizeof(Block)) {
        Block v[4];
        std::memcpy(v, p + i, sizeof v);
        for (Block& b : v) b ^= key;
        std::memcpy(p + i, v, sizeof v);
    }
    for (; i < bytes; ++i) p[i] ^= key[0];
}

// DoNotOptimize makes the compiler assume that the value may have changed, so it cannot fold the
// key to a constant and remove the XORs. At run time every key byte is still 0, which leaves the
// touched data unchanged.
Block OpaqueZero() {
    uint64_t zero = 0;
    benchmark::DoNotOptimize(zero);
    Block key;
    for (size_t i = 0; i < sizeof key; ++i) key[i] = uint8_t(zero >> (i % 8));
    return key;
}

// XOR with a zero key leaves the frame as it was, so unlike the filter cases this loop needs no
// restore and no paused clock.
void BenchInPlace(benchmark::State& state, Size size) {
    const size_t bytes = size_t(size.w) * size.h * 4;
    std::vector<uint8_t> frame(bytes, 7);
    const Block key = OpaqueZero();
    for (auto _ : state) {
        TouchInPlace(frame.data(), bytes, key);
        benchmark::ClobberMemory();
    }
    SetCounters(state, size.w, size.h);
}

// Four planes are read and written, yet SetCounters is given one frame's size. The rates are thus
// per frame, as in the ReduceNoise cases they are set against.
void BenchTraffic(benchmark::State& state, Size size) {
    const size_t rowBytes = size_t(size.w) * 4, bytes = rowBytes * size.h;
    std::vector<uint8_t> frame(bytes, 7), blur(bytes, 1), max(bytes, 2), min(bytes, 3);
    uint8_t* const planes[] = {frame.data(), blur.data(), max.data(), min.data()};
    const Block key = OpaqueZero();
    // 32 bytes of each plane at a time (as many vectors as there are
    // registers), along the row, as the kernels go: all four read before any
    // is written, as in the kernels (a load from the same offset within a 4 KB
    // page as a store just made to another plane would wait for that store).
    constexpr size_t kStep = 2 * sizeof(Block);
    for (auto _ : state) {
        for (uint32_t y = 0; y < size.h; ++y) {
            const size_t row = y * rowBytes;
            size_t x = 0;
            // Stops at the last full 32 bytes of the row. A row of 640 pixels is 2560 bytes, or 80
            // steps with nothing left; a row of 10 pixels is 40 bytes, one step with 8 bytes left
            // over.
            for (; x + kStep <= rowBytes; x += kStep) {
                Block v[4][kStep / sizeof(Block)];
                // Reading and writing stay in separate loops over the planes; merging them would
                // bring back the store-then-load pattern described above.
                for (int i = 0; i < 4; ++i) std::memcpy(v[i], planes[i] + row + x, kStep);
                for (auto& plane : v) {
                    for (Block& b : plane) b ^= key;
                }
                for (int i = 0; i < 4; ++i) std::memcpy(planes[i] + row + x, v[i], kStep);
            }
            // Finishes each plane's row. When the width is a multiple of 8 pixels, rowBytes - x is
            // 0 and the call does nothing.
            for (uint8_t* plane : planes) TouchInPlace(plane + row + x, rowBytes - x, key);
        }
        benchmark::ClobberMemory();
    }
    SetCounters(state, size.w, size.h);
}

// One round per iteration: every level from portable up to `top` filters the
// same restored frame once, in an order shuffled anew each round; the
// iteration's time is the round's. Each round gives every level's speed
// against portable and against avx2 (time of the other over its own), taken
// while the machine was in the same state; the counters are their medians.
void BenchPaired(benchmark::State& state, bool frameOnly, Content content, const Picture* sample, Size size, int top) {
    const uint32_t w = size.w, h = size.h;
    std::vector<uint8_t> scratch;
    if (!MakeScratch(state, w, &scratch)) return;
    const std::vector<uint8_t> input = MakeFrame(content, *sample, w, h);
    std::vector<uint8_t> frame(input), blur(input.size()), max(input.size()), min(input.size());
    const FrameView view{frame.data(), w, h, int32_t(4 * w)};
    const NoiseReducerInstance instance{blur.data(), max.data(), min.data(), kDefaultLowThreshold,
                                        kDefaultHighThreshold};
    const RowScratch rows{scratch.data(), scratch.size()};
    // The kernel is looked up by level instead of being forced through UseLevel, so one round can
    // go through the levels in any order without changing the level in use.
    auto run = [&](int level) {
        if (frameOnly) {
            ReduceNoiseFrameOnlyKernelFor(CpuLevel(level))(view, kDefaultLowThreshold, kDefaultHighThreshold, rows);
        } else {
            ReduceNoiseKernelFor(CpuLevel(level))(view, instance);
        }
    };
    // Stays unset if the name does not parse; the && below reads it only after a successful parse.
    // The index becomes -1 when avx2 is unknown or above `top`, and the avx2 ratios are then left
    // out.
    CpuLevel avx2Level;
    const int avx2 = ParseCpuLevel("avx2", &avx2Level) && int(avx2Level) <= top ? int(avx2Level) : -1;
    // Level numbers serve as indices throughout: with top at 3 the order holds 0, 1, 2, 3, and
    // slot 0 of every per-level vector belongs to portable.
    std::vector<int> order(size_t(top) + 1);
    std::iota(order.begin(), order.end(), 0);
    for (int level : order) run(level);  // every page touched, every kernel warm
    std::mt19937 shuffle(20240611u);
    std::vector<std::vector<double>> versusPortable(order.size()), versusAvx2(order.size());
    std::vector<double> seconds(order.size());
    for (auto _ : state) {
        std::shuffle(order.begin(), order.end(), shuffle);
        double round = 0;
        for (int level : order) {
            // Every level has to start from the same unfiltered pixels. The copy is made before
            // the clock starts, so neither the level's time nor the round's includes it.
            std::memcpy(frame.data(), input.data(), input.size());
            const auto start = std::chrono::steady_clock::now();
            run(level);
            benchmark::ClobberMemory();
            // Stored by level and not by position, since the ratios are worked out only after the
            // whole round has filled every slot.
            seconds[size_t(level)] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            round += seconds[size_t(level)];
        }
        // Required by UseManualTime. The sum holds only the filter passes, not the restores or the
        // shuffle.
        state.SetIterationTime(round);
        for (size_t i = 0; i < order.size(); ++i) {
            // The reference time is on top, so higher is faster: portable at 40 ms and this level
            // at 10 ms gives 4. Both times come from the same round, so a slowdown that lasts the
            // whole round largely cancels out.
            versusPortable[i].push_back(seconds[0] / seconds[i]);
            if (avx2 >= 0) versusAvx2[i].push_back(seconds[size_t(avx2)] / seconds[i]);
        }
    }
    // Starts at 1 because portable against itself is 1 in every round.
    for (size_t i = 1; i < order.size(); ++i) {
        const std::string name = CpuLevelName(CpuLevel(int(i)));
        state.counters[name] = Median(versusPortable[i]);
        // Only levels above avx2 get this counter. If avx2 were level 2 and top 3, level 3 alone
        // would have it.
        if (avx2 >= 0 && int(i) > avx2) state.counters[name + "/avx2"] = Median(versusAvx2[i]);
    }
}

// Shared by the single and the paired registrations, so a content added here appears in both. The
// suffix ends the benchmark's name and keeps the names apart.
const struct {
    Content content;
    const char* suffix;
} kContents[] = {{Content::Photo, ""}, {Content::Flat, "/flat"}, {Content::Noise, "/noise"}};

}  // namespace

namespace noise_reducer::bench {

// `top` is inclusive. The cases only store the sample pointer and run later, so the picture must
// stay alive until the benchmarks have finished.
void RegisterKernelCases(const Picture* sample, Size s, int top) {
    const std::string dims = Dims(s);
    for (int i = 0; i <= top; ++i) {
        const CpuLevel level = CpuLevel(i);
        const std::string base = std::string("ReduceNoise/") + CpuLevelName(level) + "/" + dims;
        for (const auto& c : kContents) {
            // UseRealTime bases the iteration count and the rates on wall-clock time instead of
            // CPU time.
            benchmark::RegisterBenchmark((base + c.suffix).c_str(), BenchReduceNoise, level, c.content, sample, s)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
        const std::string frameOnly = std::string("ReduceNoiseFrameOnly/") + CpuLevelName(level) + "/" + dims;
        for (const auto& c : kContents) {
            benchmark::RegisterBenchmark((frameOnly + c.suffix).c_str(), BenchReduceNoiseFrameOnly, level, c.content,
                                         sample, s)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
        const std::string outOfPlace =
            std::string("ReduceNoiseFrameOnlyOutOfPlace/") + CpuLevelName(level) + "/" + dims;
        benchmark::RegisterBenchmark(outOfPlace.c_str(), BenchOutOfPlace, level, sample, s)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    // These three take no level, so they are registered once per size, outside the loop over
    // levels.
    benchmark::RegisterBenchmark(("InPlace/" + dims).c_str(), BenchInPlace, s)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("Traffic/" + dims).c_str(), BenchTraffic, s)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("Memcpy/" + dims).c_str(), BenchMemcpy, s)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

// Both entries and every content; at the largest size only the photo
// (portable takes a while there).
void RegisterPairedKernelCases(const Picture* sample, Size s, int top) {
    for (const bool frameOnly : {false, true}) {
        for (const auto& c : kContents) {
            if (s.w > 1920 && c.content != Content::Photo) continue;
            const std::string name =
                std::string("Paired/") + (frameOnly ? "ReduceNoiseFrameOnly/" : "ReduceNoise/") + Dims(s) + c.suffix;
            // A fixed, odd number of rounds, so each median is one round's own ratio. One round
            // filters the frame top + 1 times, which is why the larger size gets fewer; a width of
            // exactly 1920 still gets 21.
            benchmark::RegisterBenchmark(name.c_str(), BenchPaired, frameOnly, c.content, sample, s, top)
                ->Unit(benchmark::kMillisecond)
                ->UseManualTime()
                ->Iterations(s.w > 1920 ? 9 : 21);
        }
    }
}

}  // namespace noise_reducer::bench
