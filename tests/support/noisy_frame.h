// SPDX-License-Identifier: GPL-2.0-or-later
// Frames whose noise is known: patches of flat colour with Gaussian noise of
// a chosen sigma in the first three bytes, for the noise estimate and the
// thresholds taken from it.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "tools/split_mix64.h"

namespace testsupport {

// Standard normal numbers, in pairs by the Box-Muller transform from
// SplitMix64's bits: the same numbers for the same seed with every standard
// library (whose distributions each draw in their own way) and every
// compiler, with no long double anywhere (soft-float on some targets).
class Gaussian {
public:
    explicit Gaussian(uint64_t seed) : bits_(seed) {}

    double Next() {
        if (hasSpare_) {
            hasSpare_ = false;
            return spare_;
        }
        constexpr double kTurn = 6.283185307179586477;  // 2 pi
        // 53 random bits each: u in (0, 1], so that its log is finite.
        const double u = double((bits_.Next() >> 11) + 1) * 0x1p-53, v = double(bits_.Next() >> 11) * 0x1p-53;
        const double radius = std::sqrt(-2.0 * std::log(u));
        spare_ = radius * std::sin(kTurn * v);
        hasSpare_ = true;
        return radius * std::cos(kTurn * v);
    }

    // 8 bits from the same generator.
    uint8_t Byte() { return bits_.Byte(); }

private:
    noise_reducer::SplitMix64 bits_;
    double spare_ = 0.0;
    bool hasSpare_ = false;
};

// v rounded and clamped to a channel's 0..255.
inline uint8_t ChannelValue(double v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : std::lround(v)); }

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
    Gaussian noise(seed);
    std::vector<uint8_t> frame(size_t(w) * h * 4);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* px = &frame[(size_t(y) * w + x) * 4];
            for (int c = 0; c < 3; ++c) {
                const double v = p.base + p.step * double((x / p.width + y / p.height + uint32_t(c)) % 4);
                px[c] = ChannelValue(v + sigma * noise.Next());
            }
            px[3] = p.randomFourthByte ? noise.Byte() : 255;
        }
    }
    return frame;
}

}  // namespace testsupport
