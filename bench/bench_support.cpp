// SPDX-License-Identifier: GPL-2.0-or-later
#include "bench/bench_support.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#if defined(NOISE_REDUCER_BENCH_PNG)
#include <png.h>
#endif

#include "core/noise_reducer.h"
#include "tools/xorshift32.h"

namespace noise_reducer::bench {
namespace {

// Deterministic noise, the same on every run.
struct Noise {
    // The seed is fixed and MakeFrame makes its own Noise, so equal arguments give equal frames,
    // whichever cases ran before.
    Xorshift32 random{0x12345678u};
    uint32_t Next() { return random.Next(); }
    // Roughly bell-shaped, -amplitude .. +amplitude.
    int Around(int amplitude) {
        // Averages two even draws. For amplitude 6 the span is 13: each draw is 0 to 12, the sum 0
        // to 24, its half 0 to 12, and the result -6 to 6.
        const int span = 2 * amplitude + 1;
        return int(Next() % unsigned(span) + Next() % unsigned(span)) / 2 - amplitude;
    }
};

}  // namespace

// Falls through to the generated picture when PNG support is not built in or the file cannot be
// read. The result therefore has a width and height above zero, which MakeFrame needs as it
// divides by both.
Picture LoadSample() {
    Picture p;
#if defined(NOISE_REDUCER_BENCH_PNG)
    png_image image;
    // libpng's simplified API expects a cleared struct with its version set before the first call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, NOISE_REDUCER_SAMPLE)) {
        // Must follow the begin call, which fills in the file's own format, and precede
        // PNG_IMAGE_SIZE, which depends on the format chosen.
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
    // A failed read may have left the buffer at another size; this sets it right, and the loops
    // then write every pixel.
    p.bgra.resize(size_t(p.width) * p.height * 4);
    for (uint32_t y = 0; y < p.height; ++y) {
        for (uint32_t x = 0; x < p.width; ++x) {
            uint8_t* px = &p.bgra[(size_t(y) * p.width + x) * 4];
            // Offsets from the centre of a 160x120 cell, which gives 4 by 4 discs of radius 40.
            // The edge is exclusive: at (120, 60) dx is 40, and 1600 < 1600 is false.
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
                    // With a sample 640 wide, x = 639 reads column 639 and x = 640, the first of
                    // the mirrored tile, reads 639 again.
                    if ((x / sample.width) % 2) sx = sample.width - 1 - sx;
                    if ((y / sample.height) % 2) sy = sample.height - 1 - sy;
                    const uint8_t* s = &sample.bgra[(size_t(sy) * sample.width + sx) * 4];
                    for (int c = 0; c < 3; ++c) {
                        const int v = s[c] + noise.Around(6);
                        // Clamped before the cast, which would otherwise wrap: 253 + 6 = 259 would
                        // become 3 instead of 255.
                        px[c] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
                    }
                    px[3] = 255;
                    break;
                }
                case Content::Flat: px[0] = 90, px[1] = 140, px[2] = 200, px[3] = 255; break;
                case Content::Noise: {
                    const uint32_t r = noise.Next();
                    // One draw fills all four bytes, so alpha is random here too, unlike in the
                    // other contents.
                    std::memcpy(px, &r, 4);
                    break;
                }
            }
        }
    }
    return f;
}

bool UseLevel(benchmark::State& state, CpuLevel level) {
    if (ForceCpuLevel(level)) return true;
    state.SkipWithError("level not available");
    return false;
}

// On false the state is already marked as skipped, and the caller must return without running its
// loop.
bool MakeScratch(benchmark::State& state, uint32_t w, std::vector<uint8_t>* scratch) {
    size_t bytes = 0;
    if (!FrameOnlyScratchBytes(w, &bytes)) {
        state.SkipWithError("no scratch size for this width");
        return false;
    }
    scratch->assign(bytes, 0);
    return true;
}

std::string Dims(Size size) { return std::to_string(size.w) + "x" + std::to_string(size.h); }

void SetCounters(benchmark::State& state, uint32_t w, uint32_t h) {
    // This counter kind multiplies the value by the iterations and divides by the time, so the
    // values are per frame: 1 frame, and 2.0736 MP at 1920x1080.
    state.counters["frames/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["MP/s"] = benchmark::Counter(double(w) * h / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    // Call this after the timed loop, when the iteration count is final. The casts keep the
    // product in 64 bits: a 3840x2160 frame is 33177600 bytes, and some 130 of them pass 32 bits.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(w) * h * 4);
}

// Takes a copy, so sorting leaves the caller's values in order. {4, 1, 3} gives 3, {4, 1, 3, 2}
// gives 2.5, and an empty vector gives 0.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0.0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace noise_reducer::bench
