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
//                                      on the band pool's threads)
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
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#if defined(NOISE_REDUCER_BENCH_PNG)
#include <png.h>
#endif

#if defined(NOISE_REDUCER_BENCH_FREI0R)
#include <cstdlib>
#include <memory>

#include "frei0r/frei0r_api.h"
#endif

#include "core/cpu_environment.h"
#include "core/cpu_level.h"
#include "core/noise_estimate.h"
#include "core/noise_reducer.h"
#include "settings/thresholds.h"
#include "tools/xorshift32.h"

using namespace noise_reducer;

namespace {

struct Picture {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> bgra;  // tight rows
};

// Deterministic noise, the same on every run.
struct Noise {
    Xorshift32 random{0x12345678u};
    uint32_t Next() { return random.Next(); }
    // Roughly bell-shaped, -amplitude .. +amplitude.
    int Around(int amplitude) {
        const int span = 2 * amplitude + 1;
        return int(Next() % unsigned(span) + Next() % unsigned(span)) / 2 - amplitude;
    }
};

Picture LoadSample() {
    Picture p;
#if defined(NOISE_REDUCER_BENCH_PNG)
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, NOISE_REDUCER_SAMPLE)) {
        image.format = PNG_FORMAT_BGRA;
        p.bgra.resize(PNG_IMAGE_SIZE(image));
        if (png_image_finish_read(&image, nullptr, p.bgra.data(), 0, nullptr)) {
            p.width = image.width;
            p.height = image.height;
            return p;
        }
        png_image_free(&image);
    }
    std::fprintf(stderr, "could not read %s (%s): using generated content\n", NOISE_REDUCER_SAMPLE, image.message);
#endif
    // Generated stand-in: smooth gradients with hard-edged discs.
    p.width = 640;
    p.height = 480;
    p.bgra.resize(size_t(p.width) * p.height * 4);
    for (uint32_t y = 0; y < p.height; ++y) {
        for (uint32_t x = 0; x < p.width; ++x) {
            uint8_t* px = &p.bgra[(size_t(y) * p.width + x) * 4];
            const int dx = int(x % 160) - 80, dy = int(y % 120) - 60;
            const bool disc = dx * dx + dy * dy < 40 * 40;
            px[0] = uint8_t(disc ? 220 : x * 255 / p.width);
            px[1] = uint8_t(disc ? 40 : y * 255 / p.height);
            px[2] = uint8_t(disc ? 90 : (x + y) * 255 / (p.width + p.height));
            px[3] = 255;
        }
    }
    return p;
}

enum class Content { Photo, Flat, Noise };

std::vector<uint8_t> MakeFrame(Content content, const Picture& sample, uint32_t w, uint32_t h) {
    std::vector<uint8_t> f(size_t(w) * h * 4);
    Noise noise;
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* px = &f[(size_t(y) * w + x) * 4];
            switch (content) {
                case Content::Photo: {
                    // Tiled, every other tile mirrored so that tiles meet
                    // without a seam; then noise of about +-6 per channel.
                    uint32_t sx = x % sample.width, sy = y % sample.height;
                    if ((x / sample.width) % 2) sx = sample.width - 1 - sx;
                    if ((y / sample.height) % 2) sy = sample.height - 1 - sy;
                    const uint8_t* s = &sample.bgra[(size_t(sy) * sample.width + sx) * 4];
                    for (int c = 0; c < 3; ++c) {
                        const int v = s[c] + noise.Around(6);
                        px[c] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
                    }
                    px[3] = 255;
                    break;
                }
                case Content::Flat: px[0] = 90, px[1] = 140, px[2] = 200, px[3] = 255; break;
                case Content::Noise: {
                    const uint32_t r = noise.Next();
                    std::memcpy(px, &r, 4);
                    break;
                }
            }
        }
    }
    return f;
}

// Forces the CPU level; false, with the case skipped, where this machine
// does not have it.
bool UseLevel(benchmark::State& state, CpuLevel level) {
    if (ForceCpuLevel(level)) return true;
    state.SkipWithError("level not available");
    return false;
}

// The frame-only entry's scratch for frames of width w; false, with the case
// skipped, when its size cannot be counted.
bool MakeScratch(benchmark::State& state, uint32_t w, std::vector<uint8_t>* scratch) {
    size_t bytes = 0;
    if (!FrameOnlyScratchBytes(w, &bytes)) {
        state.SkipWithError("no scratch size for this width");
        return false;
    }
    scratch->assign(bytes, 0);
    return true;
}

struct Size {
    uint32_t w, h;
};
const Size kSizes[] = {{640, 480}, {1920, 1080}, {3840, 2160}};

void SetCounters(benchmark::State& state, uint32_t w, uint32_t h) {
    state.counters["frames/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["MP/s"] = benchmark::Counter(double(w) * h / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(w) * h * 4);
}

void BenchReduceNoise(benchmark::State& state, CpuLevel level, Content content, const Picture* sample, Size size) {
    if (!UseLevel(state, level)) return;
    const uint32_t w = size.w, h = size.h;
    const std::vector<uint8_t> input = MakeFrame(content, *sample, w, h);
    std::vector<uint8_t> frame(input), blur(input.size()), max(input.size()), min(input.size());
    const FrameView view{frame.data(), w, h, int32_t(4 * w)};
    const NoiseReducerInstance instance{blur.data(), max.data(), min.data(), kDefaultLowThreshold,
                                        kDefaultHighThreshold};
    ReduceNoise(view, instance);  // touch every page once
    for (auto _ : state) {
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

void BenchMemcpy(benchmark::State& state, Size size) {
    const size_t bytes = size_t(size.w) * size.h * 4;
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

Block OpaqueZero() {
    uint64_t zero = 0;
    benchmark::DoNotOptimize(zero);
    Block key;
    for (size_t i = 0; i < sizeof key; ++i) key[i] = uint8_t(zero >> (i % 8));
    return key;
}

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
            for (; x + kStep <= rowBytes; x += kStep) {
                Block v[4][kStep / sizeof(Block)];
                for (int i = 0; i < 4; ++i) std::memcpy(v[i], planes[i] + row + x, kStep);
                for (auto& plane : v) {
                    for (Block& b : plane) b ^= key;
                }
                for (int i = 0; i < 4; ++i) std::memcpy(planes[i] + row + x, v[i], kStep);
            }
            for (uint8_t* plane : planes) TouchInPlace(plane + row + x, rowBytes - x, key);
        }
        benchmark::ClobberMemory();
    }
    SetCounters(state, size.w, size.h);
}

void BenchNoiseEstimate(benchmark::State& state, const Picture* sample, Size size) {
    const std::vector<uint8_t> frame = MakeFrame(Content::Photo, *sample, size.w, size.h);
    std::vector<float> scratch(kNoiseEstimateScratchValues);
    const ConstFrameView view{frame.data(), size.w, size.h, int32_t(4 * size.w)};
    NoiseEstimate estimate{};
    for (auto _ : state) {
        EstimateNoise(view, NoiseEstimateScratch{scratch.data(), scratch.size()}, &estimate);
        benchmark::DoNotOptimize(estimate);
    }
    state.counters["sigma"] = estimate.sigma;
    state.counters["tiles"] = estimate.tilesSampled;
    SetCounters(state, size.w, size.h);
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0.0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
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
    auto run = [&](int level) {
        if (frameOnly) {
            ReduceNoiseFrameOnlyKernelFor(CpuLevel(level))(view, kDefaultLowThreshold, kDefaultHighThreshold, rows);
        } else {
            ReduceNoiseKernelFor(CpuLevel(level))(view, instance);
        }
    };
    CpuLevel avx2Level;
    const int avx2 = ParseCpuLevel("avx2", &avx2Level) && int(avx2Level) <= top ? int(avx2Level) : -1;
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
            std::memcpy(frame.data(), input.data(), input.size());
            const auto start = std::chrono::steady_clock::now();
            run(level);
            benchmark::ClobberMemory();
            seconds[size_t(level)] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            round += seconds[size_t(level)];
        }
        state.SetIterationTime(round);
        for (size_t i = 0; i < order.size(); ++i) {
            versusPortable[i].push_back(seconds[0] / seconds[i]);
            if (avx2 >= 0) versusAvx2[i].push_back(seconds[size_t(avx2)] / seconds[i]);
        }
    }
    for (size_t i = 1; i < order.size(); ++i) {
        const std::string name = CpuLevelName(CpuLevel(int(i)));
        state.counters[name] = Median(versusPortable[i]);
        if (avx2 >= 0 && int(i) > avx2) state.counters[name + "/avx2"] = Median(versusAvx2[i]);
    }
}

#if defined(NOISE_REDUCER_BENCH_FREI0R)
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
#endif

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
    auto run = [&](int which) {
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
        benchmark::ClobberMemory();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    int order[3] = {0, 1, 2};
    for (int which : order) run(which);  // every page touched
    std::mt19937 shuffle(20261218u);
    std::vector<double> versusFrameOnly, versusReduceNoise;
    for (auto _ : state) {
        std::shuffle(std::begin(order), std::end(order), shuffle);
        double seconds[3];
        for (int which : order) seconds[which] = run(which);
        state.SetIterationTime(seconds[0] + seconds[1] + seconds[2]);
        versusFrameOnly.push_back(seconds[0] / seconds[1]);
        versusReduceNoise.push_back(seconds[0] / seconds[2]);
    }
    state.counters["estimate/frameonly"] = Median(versusFrameOnly);
    state.counters["estimate/reducenoise"] = Median(versusReduceNoise);
}

}  // namespace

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
        const std::string dims = std::to_string(s.w) + "x" + std::to_string(s.h);
        for (int i = 0; i <= top; ++i) {
            const CpuLevel level = CpuLevel(i);
            const std::string base = std::string("ReduceNoise/") + CpuLevelName(level) + "/" + dims;
            const struct {
                Content content;
                const char* suffix;
            } contents[] = {{Content::Photo, ""}, {Content::Flat, "/flat"}, {Content::Noise, "/noise"}};
            for (const auto& c : contents) {
                benchmark::RegisterBenchmark((base + c.suffix).c_str(), BenchReduceNoise, level, c.content, &sample, s)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
            }
            const std::string frameOnly = std::string("ReduceNoiseFrameOnly/") + CpuLevelName(level) + "/" + dims;
            for (const auto& c : contents) {
                benchmark::RegisterBenchmark((frameOnly + c.suffix).c_str(), BenchReduceNoiseFrameOnly, level,
                                             c.content, &sample, s)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
            }
            const std::string outOfPlace =
                std::string("ReduceNoiseFrameOnlyOutOfPlace/") + CpuLevelName(level) + "/" + dims;
            benchmark::RegisterBenchmark(outOfPlace.c_str(), BenchOutOfPlace, level, &sample, s)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
        benchmark::RegisterBenchmark(("InPlace/" + dims).c_str(), BenchInPlace, s)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("Traffic/" + dims).c_str(), BenchTraffic, s)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("Memcpy/" + dims).c_str(), BenchMemcpy, s)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("NoiseEstimate/" + dims).c_str(), BenchNoiseEstimate, &sample, s)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    // The paired rounds, for both entries and every content; at the largest
    // size only the photo (portable takes a while there).
    for (const Size& s : kSizes) {
        const std::string dims = std::to_string(s.w) + "x" + std::to_string(s.h);
        const struct {
            Content content;
            const char* suffix;
        } contents[] = {{Content::Photo, ""}, {Content::Flat, "/flat"}, {Content::Noise, "/noise"}};
        for (const bool frameOnly : {false, true}) {
            for (const auto& c : contents) {
                if (s.w > 1920 && c.content != Content::Photo) continue;
                const std::string name =
                    std::string("Paired/") + (frameOnly ? "ReduceNoiseFrameOnly/" : "ReduceNoise/") + dims + c.suffix;
                benchmark::RegisterBenchmark(name.c_str(), BenchPaired, frameOnly, c.content, &sample, s, top)
                    ->Unit(benchmark::kMillisecond)
                    ->UseManualTime()
                    ->Iterations(s.w > 1920 ? 9 : 21);
            }
        }
    }
#if defined(NOISE_REDUCER_BENCH_FREI0R)
    for (const Size& s : kSizes) {
        const std::string dims = std::to_string(s.w) + "x" + std::to_string(s.h);
        benchmark::RegisterBenchmark(("CopyAndFilter/" + dims).c_str(), BenchCopyAndFilter, &sample, s)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        for (unsigned threads : kUpdateThreads) {
            const std::string name = "Frei0rUpdate/" + std::to_string(threads) + "/" + dims;
            benchmark::RegisterBenchmark(name.c_str(), BenchFrei0rUpdate, &sample, s, threads)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
        benchmark::RegisterBenchmark(("Paired/Frei0rUpdate/" + dims).c_str(), BenchPairedUpdate, &sample, s)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(s.w > 1920 ? 15 : 41);
    }
#endif
    for (const Size& s : kSizes) {
        const std::string name = "Paired/NoiseEstimate/" + std::to_string(s.w) + "x" + std::to_string(s.h);
        benchmark::RegisterBenchmark(name.c_str(), BenchPairedEstimate, &sample, s)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(s.w > 1920 ? 21 : 101);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
