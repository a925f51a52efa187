// SPDX-License-Identifier: GPL-2.0-or-later
// Frames whose noise is known: patches of flat colour with Gaussian noise of
// a chosen sigma in the first three bytes, for the noise estimate and the
// thresholds taken from it.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace testsupport {

// The patches: width x height pixels each; byte c of the patch in column px
// and row py is base + step * ((px + py + c) % 4) before the noise.
struct NoisePatches {
    double base, step;
    uint32_t width, height;
    bool randomFourthByte;  // else 255
};

// w x h pixels, rows of 4 * w bytes; each of bytes 0..2 with its own noise,
// rounded and clamped to 0..255. One generator seeded with `seed` draws the
// noise pixel by pixel, and a random fourth byte after its pixel's three, so
// the same seed gives the same frame.
inline std::vector<uint8_t> NoisyFrame(uint32_t w, uint32_t h, double sigma, uint32_t seed, const NoisePatches& p) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, sigma);
    std::vector<uint8_t> frame(size_t(w) * h * 4);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* px = &frame[(size_t(y) * w + x) * 4];
            for (int c = 0; c < 3; ++c) {
                const double v = p.base + p.step * double((x / p.width + y / p.height + uint32_t(c)) % 4) + noise(rng);
                px[c] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : std::lround(v));
            }
            px[3] = p.randomFourthByte ? uint8_t(rng()) : 255;
        }
    }
    return frame;
}

}  // namespace testsupport
