// SPDX-License-Identifier: GPL-2.0-or-later
// The noise estimate: the true sigma of synthetic noise on flat and on
// textured frames, fine texture without noise read as (almost) none, clipped
// areas left out, the tile sums against the stencil's definition, and the
// contract (nothing but channels 0..2 read, nothing but the scratch written,
// small frames, refused arguments, a bounded number of tiles).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "core/noise_estimate.h"
#include "tests/support/noisy_frame.h"

using namespace noise_reducer;

namespace {

struct Frame {
    uint32_t width, height;
    int32_t pitch;
    std::vector<uint8_t> bytes;

    Frame(uint32_t w, uint32_t h, uint32_t padding = 0)
        : width(w), height(h), pitch(int32_t(4 * w + padding)), bytes(size_t(pitch) * h, 0) {}
    uint8_t* Px(uint32_t x, uint32_t y) { return &bytes[size_t(y) * size_t(pitch) + 4 * size_t(x)]; }
    ConstFrameView View() const { return ConstFrameView{bytes.data(), width, height, pitch}; }
};

using testsupport::ChannelValue;

// Fills every pixel with base(x, y, c) plus Gaussian noise of sigma, rounded
// and clipped; the fourth byte 255.
template <typename Base>
void Fill(Frame* f, double sigma, uint32_t seed, Base base) {
    testsupport::Gaussian noise(seed);
    for (uint32_t y = 0; y < f->height; ++y) {
        for (uint32_t x = 0; x < f->width; ++x) {
            uint8_t* px = f->Px(x, y);
            for (int c = 0; c < 3; ++c) px[c] = ChannelValue(base(x, y, c) + sigma * noise.Next());
            px[3] = 255;
        }
    }
}

NoiseEstimate Estimate(Frame* f) {
    std::vector<float> scratch(kNoiseEstimateScratchValues);
    NoiseEstimate e{};
    EXPECT_EQ(EstimateNoise(f->View(), NoiseEstimateScratch{scratch.data(), scratch.size()}, &e), 0);
    return e;
}

double Flat(uint32_t, uint32_t, int c) { return 90.0 + 30.0 * c; }

// Fine grey texture: a different grey for every pixel (uniform 40..215),
// the same in the three channels, as the grey texture pictures are.
double GreyTexture(uint32_t x, uint32_t y, int) {
    uint32_t h = x * 0x9E3779B1u ^ (y + 0x632BE5ABu) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return 40.0 + double(h % 176u);
}

// The same texture in one colour: every channel a scaled copy of it.
double ColourTexture(uint32_t x, uint32_t y, int c) {
    static const double kScale[3] = {0.5, 1.0, 0.8};
    return 20.0 + kScale[c] * GreyTexture(x, y, c);
}

TEST(NoiseEstimate, ReadsTheSigmaOfPureNoiseWithinTenPercent) {
    for (double sigma : {1.0, 2.0, 3.0, 4.0, 6.0, 8.0, 12.0, 16.0, 24.0, 32.0}) {
        for (uint32_t seed : {1u, 2u}) {
            SCOPED_TRACE("sigma " + std::to_string(sigma) + ", seed " + std::to_string(seed));
            Frame f(640, 480);
            Fill(&f, sigma, seed, [](uint32_t, uint32_t, int) { return 128.0; });
            const NoiseEstimate e = Estimate(&f);
            EXPECT_NEAR(e.sigma, sigma, 0.1 * sigma);
            for (float s : e.channelSigma) EXPECT_NEAR(s, sigma, 0.1 * sigma);
            EXPECT_EQ(e.tilesUsed, e.tilesSampled);
        }
    }
}

// Texture that a per-channel residual reads as noise of sigma 40 and more
// (every pixel a new grey) is read as almost none; with noise added the noise
// is read, not the texture.
TEST(NoiseEstimate, FineTextureIsNotNoise) {
    const struct {
        const char* name;
        double (*base)(uint32_t, uint32_t, int);
        double sigma;
        double lowest, highest;
    } cases[] = {
        {"grey texture, clean", GreyTexture, 0.0, 0.0, 0.05},
        {"colour texture, clean", ColourTexture, 0.0, 0.0, 0.6},  // rounding is noise of sigma 0.29
        {"grey texture, noise 2", GreyTexture, 2.0, 1.8, 2.2},
        {"grey texture, noise 8", GreyTexture, 8.0, 7.2, 8.8},
        {"colour texture, noise 4", ColourTexture, 4.0, 3.6, 4.4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Frame f(512, 384);
        Fill(&f, c.sigma, 7, c.base);
        const NoiseEstimate e = Estimate(&f);
        EXPECT_GE(e.sigma, c.lowest);
        EXPECT_LE(e.sigma, c.highest);
    }
}

// Saturated areas carry no noise and are left out: the rest is read at its
// own level. A frame clipped almost everywhere still gives a (low) reading.
TEST(NoiseEstimate, ClippedAreasAreLeftOut) {
    const double sigma = 8.0;
    const struct {
        const char* name;
        double (*base)(uint32_t, uint32_t, int);
        double lowest, highest;
    } cases[] = {
        {"left half white", [](uint32_t x, uint32_t, int) { return x < 320 ? 400.0 : 120.0; }, 7.2, 8.8},
        {"top two thirds black", [](uint32_t, uint32_t y, int) { return y < 320 ? -200.0 : 120.0; }, 7.2, 8.8},
        {"chequer of white and black",
         [](uint32_t x, uint32_t y, int) { return ((x / 40 + y / 40) % 2) ? 400.0 : -200.0; }, 0.0, 0.0},
        {"dark sky at 4", [](uint32_t, uint32_t, int) { return 4.0; }, 0.3 * sigma, sigma},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Frame f(640, 480);
        Fill(&f, sigma, 11, c.base);
        const NoiseEstimate e = Estimate(&f);
        EXPECT_GE(e.sigma, c.lowest);
        EXPECT_LE(e.sigma, c.highest);
        if (c.highest == 0.0) {
            EXPECT_EQ(e.tilesUsed, 0u);
        }
    }
}

// Edges between flat areas of different colours are few among the tiles and
// do not move the median.
TEST(NoiseEstimate, ColourEdgesDoNotMoveTheEstimate) {
    Frame f(640, 480);
    Fill(&f, 4.0, 5, [](uint32_t x, uint32_t y, int c) {
        const uint32_t region = (x / 53 + 3 * (y / 41)) % 5;
        return 40.0 + 35.0 * ((region + uint32_t(c) * 2) % 5);
    });
    EXPECT_NEAR(Estimate(&f).sigma, 4.0, 0.4);
}

// The stencil's residual at (x, y), channel c.
int Residual(Frame& f, uint32_t x, uint32_t y, int c) {
    static const int kWeights[3][3] = {{1, -2, 1}, {-2, 4, -2}, {1, -2, 1}};
    int r = 0;
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) r += kWeights[dy + 1][dx + 1] * f.Px(x + dx, y + dy)[c];
    }
    return r;
}

TEST(NoiseTileSums, MatchTheStencilAndTheClippingRule) {
    std::mt19937 rng(20261218u);
    Frame f(61, 45, 12);
    // Values crowd towards both ends, so that clipped pixels are common.
    std::uniform_int_distribution<int> value(-60, 315);
    for (uint8_t& b : f.bytes) b = ChannelValue(value(rng));
    std::uniform_int_distribution<uint32_t> side(1, kNoiseTileSize);
    for (int trial = 0; trial < 300; ++trial) {
        const uint32_t tw = side(rng), th = side(rng);
        const uint32_t x0 = 1 + rng() % (f.width - 1 - tw), y0 = 1 + rng() % (f.height - 1 - th);
        SCOPED_TRACE("tile " + std::to_string(tw) + "x" + std::to_string(th) + " at " + std::to_string(x0) + "," +
                     std::to_string(y0));
        int64_t want[6] = {0, 0, 0, 0, 0, 0};
        uint32_t pixels = 0;
        for (uint32_t y = y0; y < y0 + th; ++y) {
            for (uint32_t x = x0; x < x0 + tw; ++x) {
                const uint8_t* px = f.Px(x, y);
                bool clipped = false;
                for (int c = 0; c < 3; ++c) clipped = clipped || px[c] == 0 || px[c] == 255;
                if (clipped) continue;
                const int64_t r[3] = {Residual(f, x, y, 0), Residual(f, x, y, 1), Residual(f, x, y, 2)};
                want[0] += r[0] * r[0], want[1] += r[1] * r[1], want[2] += r[2] * r[2];
                want[3] += r[0] * r[1], want[4] += r[0] * r[2], want[5] += r[1] * r[2];
                ++pixels;
            }
        }
        NoiseTileSums got;
        NoiseTileSumsPortable(f.View(), x0, y0, tw, th, &got);
        EXPECT_EQ(got.pixels, pixels);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(got.products[i], want[i]) << "product " << i;
    }
}

// The extremes of the residual: a tile of alternating 1 and 254 gives the
// largest products the sums must hold without overflow.
TEST(NoiseTileSums, HoldTheLargestResiduals) {
    Frame f(kNoiseTileSize + 2, kNoiseTileSize + 2);
    for (uint32_t y = 0; y < f.height; ++y) {
        for (uint32_t x = 0; x < f.width; ++x) {
            const uint8_t v = (x + y) % 2 ? 254 : 1;
            uint8_t* px = f.Px(x, y);
            px[0] = px[1] = px[2] = v;
        }
    }
    NoiseTileSums got;
    NoiseTileSumsPortable(f.View(), 1, 1, kNoiseTileSize, kNoiseTileSize, &got);
    const int64_t r = 8 * 253;
    EXPECT_EQ(got.pixels, kNoiseTileSize * kNoiseTileSize);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(got.products[i], int64_t(kNoiseTileSize * kNoiseTileSize) * r * r);
}

// The estimate depends on channels 0..2 alone: not on padding, fourth bytes
// or what the scratch held; the frame is not written.
TEST(NoiseEstimate, ReadsOnlyTheColourChannels) {
    Frame a(203, 157, 20), b(203, 157, 20);
    Fill(&a, 5.0, 3, Flat);
    b.bytes = a.bytes;
    std::mt19937 rng(9);
    for (uint32_t y = 0; y < b.height; ++y) {
        for (uint32_t x = 0; x < b.width; ++x) b.Px(x, y)[3] = uint8_t(rng());
        for (uint32_t p = 4 * b.width; p < uint32_t(b.pitch); ++p) b.bytes[size_t(y) * size_t(b.pitch) + p] = 0;
    }
    const std::vector<uint8_t> before = b.bytes;
    std::vector<float> scratchA(kNoiseEstimateScratchValues, 0.0f), scratchB(kNoiseEstimateScratchValues, -7.5f);
    NoiseEstimate ea, eb;
    ASSERT_EQ(EstimateNoise(a.View(), NoiseEstimateScratch{scratchA.data(), scratchA.size()}, &ea), 0);
    ASSERT_EQ(EstimateNoise(b.View(), NoiseEstimateScratch{scratchB.data(), scratchB.size()}, &eb), 0);
    EXPECT_EQ(std::memcmp(&ea, &eb, sizeof ea), 0);
    EXPECT_EQ(b.bytes, before);
    EXPECT_GT(ea.sigma, 4.5f);
}

TEST(NoiseEstimate, SmallFrames) {
    const struct {
        uint32_t w, h;
        bool hasTile;
    } cases[] = {{1, 1, false}, {2, 2, false}, {2, 90, false}, {90, 2, false}, {3, 3, true},
                 {3, 90, true}, {90, 3, true}, {17, 17, true}, {18, 18, true}, {35, 19, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        Frame f(c.w, c.h);
        Fill(&f, 6.0, 1, Flat);
        const NoiseEstimate e = Estimate(&f);
        EXPECT_EQ(e.tilesSampled > 0, c.hasTile);
        if (!c.hasTile) {
            EXPECT_EQ(e.sigma, 0.0f);
        }
        EXPECT_TRUE(std::isfinite(e.sigma));
        EXPECT_GE(e.sigma, 0.0f);
    }
}

TEST(NoiseEstimate, RefusesMissingOutputOrShortScratch) {
    Frame f(32, 32);
    Fill(&f, 6.0, 1, Flat);
    std::vector<float> scratch(kNoiseEstimateScratchValues);
    NoiseEstimate e{};
    e.sigma = 42.0f;
    EXPECT_EQ(EstimateNoise(f.View(), NoiseEstimateScratch{scratch.data(), scratch.size()}, nullptr), -1);
    EXPECT_EQ(EstimateNoise(f.View(), NoiseEstimateScratch{nullptr, scratch.size()}, &e), -1);
    EXPECT_EQ(EstimateNoise(f.View(), NoiseEstimateScratch{scratch.data(), scratch.size() - 1}, &e), -1);
    EXPECT_EQ(e.sigma, 42.0f);
}

// However large the frame, at most kNoiseTileBudget tiles are read, and at
// most one in kNoiseTileShare of a frame with more than kNoiseTileFloor.
TEST(NoiseEstimate, ReadsABoundedShareOfTheTiles) {
    const struct {
        uint32_t w, h, tiles;  // tiles the frame holds
    } cases[] = {{20000, 34, 1249 * 2}, {640, 480, 39 * 29}, {130, 130, 8 * 8}, {200, 100, 12 * 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        Frame f(c.w, c.h);
        Fill(&f, 3.0, 2, Flat);
        const NoiseEstimate e = Estimate(&f);
        EXPECT_LE(e.tilesSampled, kNoiseTileBudget);
        if (c.tiles > kNoiseTileFloor) {
            EXPECT_LE(e.tilesSampled, std::max(kNoiseTileFloor, c.tiles / kNoiseTileShare));
        } else {
            EXPECT_EQ(e.tilesSampled, c.tiles);
        }
        EXPECT_NEAR(e.sigma, 3.0, 0.3);
    }
}

}  // namespace
