// SPDX-License-Identifier: GPL-2.0-or-later
// The noise estimate: the sigma present of each kind of synthetic noise
// (white, grain, 4:2:0 video, demosaiced camera noise) on flat and on
// textured frames, texture without noise read as (almost) none, a block
// codec's grid in the luma and in the chroma, clipped areas left out, the
// tile sums against the stencils' definitions, and the
// contract (nothing but channels 0..2 read, nothing but the scratch written,
// the same at every CPU level, small frames, refused arguments, a bounded
// number of tiles).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "core/cpu_level.h"
#include "core/noise_estimate.h"
#include "tests/support/noisy_frame.h"
#include "tools/xorshift32.h"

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

// The kinds of noise, each added to a frame of base(x, y, c) by Noisy, which
// rounds and clips and returns the sigma present: the root mean square of
// what was added, per pixel and pooled over the three channels.
enum class Kind { White, Grain, Video, Camera };

// Per pixel and channel, the noise of a kind at sigma (before rounding).
std::vector<double> NoiseField(Kind kind, uint32_t w, uint32_t h, double sigma, uint32_t seed) {
    testsupport::Gaussian gaussian(seed);
    auto g = [&gaussian] { return gaussian.Next(); };
    std::vector<double> n(size_t(w) * h * 3, 0.0);
    auto at = [&](uint32_t x, uint32_t y, int c) -> double& { return n[(size_t(y) * w + x) * 3 + size_t(c)]; };
    if (kind == Kind::White || kind == Kind::Grain || kind == Kind::Video) {
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t x = 0; x < w; ++x) {
                const double shared = sigma * g();
                for (int c = 0; c < 3; ++c) at(x, y, c) = kind == Kind::White ? sigma * g() : shared;
            }
        }
    }
    if (kind == Kind::Video) {
        // Cb and Cr of sigma / 2 on every second pixel across and down, each
        // shared by its 2 x 2 block (BT.709: channel 0 is blue, 2 red).
        for (uint32_t y = 0; y < h; y += 2) {
            for (uint32_t x = 0; x < w; x += 2) {
                const double cb = sigma / 2 * g(), cr = sigma / 2 * g();
                for (uint32_t yy = y; yy < std::min(h, y + 2); ++yy) {
                    for (uint32_t xx = x; xx < std::min(w, x + 2); ++xx) {
                        at(xx, yy, 0) += 1.8556 * cb;
                        at(xx, yy, 1) += -0.1873 * cb - 0.4681 * cr;
                        at(xx, yy, 2) += 1.5748 * cr;
                    }
                }
            }
        }
    }
    if (kind == Kind::Camera) {
        // A Bayer mosaic (red at even x and y, blue at odd x and y, green
        // between) with noise of sigma at each site, demosaiced bilinearly:
        // each channel the mean of its nearest sites.
        std::vector<double> site(size_t(w) * h);
        for (double& v : site) v = sigma * g();
        auto channelOf = [](uint32_t x, uint32_t y) { return x % 2 == 0 && y % 2 == 0 ? 2 : x % 2 && y % 2 ? 0 : 1; };
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t x = 0; x < w; ++x) {
                for (int c = 0; c < 3; ++c) {
                    double sum = 0.0;
                    int count = 0;
                    const int reach = channelOf(x, y) == c ? 0 : 1;
                    for (int dy = -reach; dy <= reach; ++dy) {
                        for (int dx = -reach; dx <= reach; ++dx) {
                            const int64_t sx = int64_t(x) + dx, sy = int64_t(y) + dy;
                            if (sx < 0 || sy < 0 || sx >= int64_t(w) || sy >= int64_t(h)) continue;
                            if (channelOf(uint32_t(sx), uint32_t(sy)) != c) continue;
                            if (c == 1 && dx != 0 && dy != 0) continue;  // green: the four beside it
                            sum += site[size_t(sy) * w + size_t(sx)];
                            ++count;
                        }
                    }
                    at(x, y, c) = sum / count;
                }
            }
        }
    }
    return n;
}

template <typename Base>
double Noisy(Frame* f, Kind kind, double sigma, uint32_t seed, Base base) {
    const std::vector<double> n = NoiseField(kind, f->width, f->height, sigma, seed);
    double squares = 0.0;
    for (uint32_t y = 0; y < f->height; ++y) {
        for (uint32_t x = 0; x < f->width; ++x) {
            uint8_t* px = f->Px(x, y);
            for (int c = 0; c < 3; ++c) {
                const double clean = base(x, y, c);
                px[c] = ChannelValue(clean + n[(size_t(y) * f->width + x) * 3 + size_t(c)]);
                squares += (px[c] - clean) * (px[c] - clean);
            }
            px[3] = 255;
        }
    }
    return std::sqrt(squares / (3.0 * f->width * f->height));
}

uint32_t Hash(uint32_t x, uint32_t y, uint32_t salt) {
    uint32_t h = x * 0x9E3779B1u ^ (y + salt) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h;
}

// A block codec's error, per pixel of a w x h frame: each 8 x 8 block (its
// grid moved by shift pixels) a Gaussian level of its own, and every other
// block a pixel's Gaussian noise of half of it, both of unit sigma.
std::vector<double> BlockCodedField(uint32_t w, uint32_t h, uint32_t shift, testsupport::Gaussian* g) {
    std::vector<double> field(size_t(w) * h);
    for (uint32_t by = 0; by * 8 < h + 8; ++by) {
        for (uint32_t bx = 0; bx * 8 < w + 8; ++bx) {
            const double kept = Hash(bx, by, 0xC0DECu) % 2 == 0 ? 0.5 : 0.0;
            const double level = g->Next();
            for (uint32_t y = 0; y < 8; ++y) {
                for (uint32_t x = 0; x < 8; ++x) {
                    const int64_t fx = int64_t(bx * 8 + x) - shift, fy = int64_t(by * 8 + y) - shift;
                    if (fx < 0 || fy < 0 || fx >= int64_t(w) || fy >= int64_t(h)) continue;
                    field[size_t(fy) * w + size_t(fx)] = level + kept * g->Next();
                }
            }
        }
    }
    return field;
}

// Fills every pixel with 128 plus offset(x, y, c), rounded and clipped, the
// fourth byte 255; returns the sigma present (per pixel, pooled over the
// three channels). offset is called row by row, pixel by pixel, for channels
// 0, 1 and 2 in turn, so that it may draw a pixel's value once, at channel 0.
template <typename Offset>
double AroundGrey(Frame* f, Offset offset) {
    double squares = 0.0;
    for (uint32_t y = 0; y < f->height; ++y) {
        for (uint32_t x = 0; x < f->width; ++x) {
            uint8_t* px = f->Px(x, y);
            for (int c = 0; c < 3; ++c) {
                px[c] = ChannelValue(128.0 + offset(x, y, c));
                squares += (px[c] - 128.0) * (px[c] - 128.0);
            }
            px[3] = 255;
        }
    }
    return std::sqrt(squares / (3.0 * f->width * f->height));
}

// A case of the tables that read the same noise with and without colour.
struct ColourCase {
    const char* name;
    double colour;
    double lowest, highest;  // of estimate / sigma present
};

// The estimate of f against lowest..highest times the sigma present.
void ExpectReadWithin(Frame* f, double present, double lowest, double highest) {
    const NoiseEstimate e = Estimate(f);
    EXPECT_GE(e.sigma, lowest * present) << "read " << e.sigma << " of " << present;
    EXPECT_LE(e.sigma, highest * present) << "read " << e.sigma << " of " << present;
}

// Grey texture as photographs show it, not a new grey at every pixel (that
// is grain): smooth blotches (random greys on a lattice of 6 pixels,
// interpolated) strewn with dark specks, one pixel in twenty, as gravel and
// grass are; the same in the three channels, whole values. Every tile has
// specks, so that the flattest tiles alone do not tell it from noise: its
// heavy tails do.
double Blotches(uint32_t x, uint32_t y) {
    constexpr uint32_t kCell = 6;
    const uint32_t cx = x / kCell, cy = y / kCell;
    const double fx = double(x % kCell) / kCell, fy = double(y % kCell) / kCell;
    auto lattice = [](uint32_t i, uint32_t j) { return double(Hash(i, j, 0x632BE5ABu) % 61u); };
    return (1 - fy) * ((1 - fx) * lattice(cx, cy) + fx * lattice(cx + 1, cy)) +
           fy * ((1 - fx) * lattice(cx, cy + 1) + fx * lattice(cx + 1, cy + 1));
}

double GreyTexture(uint32_t x, uint32_t y, int) {
    const bool speck = Hash(x, y, 0xBADC0DEu) % 20 == 0;
    return std::round(100.0 + Blotches(x, y) - (speck ? 45.0 : 0.0));
}

// The same texture in one colour: every channel a scaled copy of it; and
// the blotches alone in that colour.
const double kColour[3] = {0.5, 1.0, 0.8};
double ColourTexture(uint32_t x, uint32_t y, int c) { return std::round(20.0 + kColour[c] * GreyTexture(x, y, c)); }
double ColourBlotches(uint32_t x, uint32_t y, int c) {
    return std::round(20.0 + kColour[c] * (100.0 + Blotches(x, y)));
}

double FlatGrey(uint32_t, uint32_t, int) { return 128.0; }

// Each kind of noise on a flat frame is read at the sigma present: white
// noise within 10% from sigma 1 to 32, grain within 15% (one direction of
// the three, so its tiles' readings spread more), 4:2:0 video noise and
// demosaiced noise within 25% (the stencils see their low-pass parts only in
// part).
TEST(NoiseEstimate, ReadsTheSigmaPresentOfEachKindOfNoise) {
    const struct {
        const char* name;
        Kind kind;
        double tolerance;
    } kinds[] = {{"white", Kind::White, 0.10},
                 {"grain", Kind::Grain, 0.15},
                 {"video", Kind::Video, 0.25},
                 {"camera", Kind::Camera, 0.10}};
    for (const auto& k : kinds) {
        for (double sigma : {1.0, 2.0, 4.0, 8.0, 16.0, 32.0}) {
            SCOPED_TRACE(std::string(k.name) + ", sigma " + std::to_string(sigma));
            Frame f(640, 480);
            const double present = Noisy(&f, k.kind, sigma, 1 + uint32_t(sigma), FlatGrey);
            const NoiseEstimate e = Estimate(&f);
            EXPECT_NEAR(e.sigma, present, k.tolerance * present);
            EXPECT_EQ(e.tilesUsed, e.tilesSampled);
        }
    }
}

// Grain is read as shared by the three channels, white noise mostly as
// colour noise (two of its three directions); neither is taken for texture.
TEST(NoiseEstimate, TellsSharedFromColourNoise) {
    Frame grain(640, 480), white(640, 480);
    Noisy(&grain, Kind::Grain, 6.0, 3, FlatGrey);
    Noisy(&white, Kind::White, 6.0, 3, FlatGrey);
    const NoiseEstimate g = Estimate(&grain), w = Estimate(&white);
    EXPECT_NEAR(g.sharedSigma, 6.0, 0.6);
    EXPECT_LT(g.colourSigma, 1.0);
    EXPECT_NEAR(w.colourSigma, 6.0 * std::sqrt(2.0 / 3.0), 0.6);
    EXPECT_NEAR(w.sharedSigma, 6.0 * std::sqrt(1.0 / 3.0), 0.6);
    EXPECT_LT(g.textureShare, 0.2f);
    EXPECT_LT(w.textureShare, 0.2f);
}

// Texture without noise is read as almost none, grey (which colour cannot
// tell from grain) and coloured alike. With white noise added, at least the
// noise's colour part is read (two thirds of its variance; the shared third
// goes with the texture the guard sets aside), not the texture; grain on
// smooth texture is read whole.
TEST(NoiseEstimate, TextureIsNotNoise) {
    const struct {
        const char* name;
        double (*base)(uint32_t, uint32_t, int);
        Kind kind;
        double sigma;
        double lowest, highest;  // of estimate / sigma present, or the estimate itself without noise
    } cases[] = {
        {"grey texture, clean", GreyTexture, Kind::White, 0.0, 0.0, 1.0},
        {"colour texture, clean", ColourTexture, Kind::White, 0.0, 0.0, 1.0},
        {"grey texture, white noise 4", GreyTexture, Kind::White, 4.0, 0.7, 1.25},
        {"colour texture, white noise 4", ColourTexture, Kind::White, 4.0, 0.7, 1.25},
        {"smooth colour texture, grain 8", ColourBlotches, Kind::Grain, 8.0, 0.85, 1.15},
        {"grey texture, camera noise 4", GreyTexture, Kind::Camera, 4.0, 0.0, 1.25},
        {"colour texture, camera noise 4", ColourTexture, Kind::Camera, 4.0, 0.0, 1.25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Frame f(512, 384);
        const double present = Noisy(&f, c.kind, c.sigma, 7, c.base);
        const NoiseEstimate e = Estimate(&f);
        const double read = c.sigma > 0.0 ? e.sigma / present : e.sigma;
        EXPECT_GE(read, c.lowest) << "read " << e.sigma << " of " << present;
        EXPECT_LE(read, c.highest) << "read " << e.sigma << " of " << present;
    }
}

// Noise after a block codec: each 8 x 8 block with an error of its own
// level, grain of half the sigma kept in half of the blocks and quantized
// away in the others. Its residual is as heavy-tailed as texture's, but
// the blocks' edges lie on the frame's grid: there the guard eases and the
// noise is read (low: the stencils see the steps between blocks only at
// their edges). The same field moved off the grid (by 4 pixels) is set
// aside as texture would be.
TEST(NoiseEstimate, BlockCodedNoiseOnTheGridIsRead) {
    const double sigma = 8.0;
    for (uint32_t shift : {0u, 4u}) {
        SCOPED_TRACE("blocks moved by " + std::to_string(shift));
        Frame f(640, 480);
        testsupport::Gaussian g(21);
        const std::vector<double> field = BlockCodedField(f.width, f.height, shift, &g);
        const double present =
            AroundGrey(&f, [&](uint32_t x, uint32_t y, int) { return sigma * field[size_t(y) * f.width + x]; });
        const NoiseEstimate e = Estimate(&f);
        if (shift == 0) {
            EXPECT_EQ(e.textureShare, 0.0f);
            EXPECT_GT(e.sigma, 0.25 * present);
        } else {
            EXPECT_GT(e.textureShare, 0.9f);
            EXPECT_LT(e.sigma, 0.1 * present);
        }
        EXPECT_LT(e.sigma, present);
    }
}

// Strong noise after a block codec that keeps its luma (x264 at CRF 23 from
// sigma 12 up) and quantizes its chroma in blocks: grey noise whose strength
// changes from one 4 x 4 block to the next (a third and five thirds of
// sigma), so heavy-tailed, and a colour that is constant per 8 x 8 block.
// On the grid the chroma's blocks ease the guard and the noise is read. The
// same chroma eases nothing moved off the grid (by 4 pixels), nor with that
// grey smoothed over 3 x 3 pixels (stronger in the wide stencil than in the
// near one, as texture is), nor under grey texture of sparse specks (as
// white as noise, but far heavier-tailed).
TEST(NoiseEstimate, CodedChromaOnTheGridEasesTheGuardForWhiteLuma) {
    const double sigma = 8.0;
    enum class Grey { Noise, Smoothed, Texture };
    const struct {
        const char* name;
        uint32_t shift;
        Grey grey;
    } cases[] = {{"on the grid", 0, Grey::Noise},
                 {"moved off the grid", 4, Grey::Noise},
                 {"smoothed grey", 0, Grey::Smoothed},
                 {"under grey texture", 0, Grey::Texture}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Frame f(640, 480);
        testsupport::Gaussian g(23);
        std::vector<double> luma(size_t(f.width + 2) * (f.height + 2));
        for (uint32_t y = 0; y < f.height + 2; ++y) {
            for (uint32_t x = 0; x < f.width + 2; ++x) {
                const double scale = Hash(x / 4, y / 4, 0x5CA1Eu) % 2 ? 5.0 / 3.0 : 1.0 / 3.0;
                luma[size_t(y) * (f.width + 2) + x] = k.grey == Grey::Texture ? 0.0 : scale * sigma * g.Next();
            }
        }
        double squares = 0.0;
        for (uint32_t y = 0; y < f.height; ++y) {
            for (uint32_t x = 0; x < f.width; ++x) {
                double grey = luma[size_t(y) * (f.width + 2) + x];
                if (k.grey == Grey::Smoothed) {
                    grey = 0.0;
                    for (uint32_t dy = 0; dy < 3; ++dy) {
                        for (uint32_t dx = 0; dx < 3; ++dx) grey += luma[size_t(y + dy) * (f.width + 2) + x + dx] / 3.0;
                    }
                }
                const uint32_t bx = (x + k.shift) / 8, by = (y + k.shift) / 8;
                const double cb = double(Hash(bx, by, 0xCBu) % 9) - 4.0, cr = double(Hash(bx, by, 0xC7u) % 9) - 4.0;
                const double colour[3] = {1.8556 * cb, -0.1873 * cb - 0.4681 * cr, 1.5748 * cr};
                uint8_t* px = f.Px(x, y);
                for (int c = 0; c < 3; ++c) {
                    const double clean = k.grey == Grey::Texture ? GreyTexture(x, y, c) : 128.0;
                    px[c] = ChannelValue(clean + grey + colour[c]);
                    squares += (px[c] - clean) * (px[c] - clean);
                }
                px[3] = 255;
            }
        }
        const double present = std::sqrt(squares / (3.0 * f.width * f.height));
        const NoiseEstimate e = Estimate(&f);
        if (k.shift == 0 && k.grey == Grey::Noise) {
            EXPECT_EQ(e.textureShare, 0.0f);
            EXPECT_NEAR(e.sigma, present, 0.2 * present);
        } else {
            EXPECT_GT(e.textureShare, 0.9f);
            EXPECT_LT(e.sigma, 0.15 * present);
        }
    }
}

// Grey texture throughout with light white noise, coded as a block codec
// codes it: each 8 x 8 block's cosine transform kept up to the diagonal
// u + v < 8, the rest quantized away. Its luma shows the codec's grid, and
// what is left of the texture is far stronger in the wide stencil than in
// the near one (a ratio of about 6, the grey textures' through JPEG and
// H.264): the grid eases the guard of the near stencil only, and the wide
// stencil's texture is not read as strong noise, above the error present.
TEST(NoiseEstimate, CodedGreyTextureIsNotReadAsStrongNoise) {
    Frame f(640, 480);
    testsupport::Gaussian g(29);
    std::vector<double> clean(size_t(f.width) * f.height), noisy(clean.size());
    for (uint32_t y = 0; y < f.height; ++y) {
        for (uint32_t x = 0; x < f.width; ++x) {
            clean[size_t(y) * f.width + x] = GreyTexture(x, y, 0);
            noisy[size_t(y) * f.width + x] = clean[size_t(y) * f.width + x] + 6.0 * g.Next();
        }
    }
    constexpr double kPi = 3.14159265358979323846;
    double basis[8][8];  // orthonormal DCT-II: basis[u][x]
    for (int u = 0; u < 8; ++u) {
        for (int x = 0; x < 8; ++x)
            basis[u][x] = std::sqrt((u == 0 ? 1.0 : 2.0) / 8.0) * std::cos(kPi * (2 * x + 1) * u / 16.0);
    }
    double squares = 0.0;
    for (uint32_t by = 0; by < f.height; by += 8) {
        for (uint32_t bx = 0; bx < f.width; bx += 8) {
            double coded[8][8] = {};
            for (int u = 0; u < 8; ++u) {
                for (int v = 0; u + v < 8; ++v) {
                    double c = 0.0;
                    for (int y = 0; y < 8; ++y) {
                        for (int x = 0; x < 8; ++x)
                            c += basis[u][y] * basis[v][x] * noisy[size_t(by + y) * f.width + bx + x];
                    }
                    for (int y = 0; y < 8; ++y) {
                        for (int x = 0; x < 8; ++x) coded[y][x] += c * basis[u][y] * basis[v][x];
                    }
                }
            }
            for (uint32_t y = 0; y < 8; ++y) {
                for (uint32_t x = 0; x < 8; ++x) {
                    uint8_t* px = f.Px(bx + x, by + y);
                    px[0] = px[1] = px[2] = ChannelValue(coded[y][x]);
                    px[3] = 255;
                    const double e = px[0] - clean[size_t(by + y) * f.width + bx + x];
                    squares += e * e;
                }
            }
        }
    }
    const double present = std::sqrt(squares / (double(f.width) * f.height));
    const NoiseEstimate e = Estimate(&f);
    EXPECT_LT(e.sigma, present) << "read " << e.sigma << " of " << present;
    EXPECT_GT(e.sigma, 0.1 * present) << "read " << e.sigma << " of " << present;  // the near part is still read
}

// What a codec keeps of white noise where it quantized the chroma away: the
// same in R, G and B, white, its strength moving from block to block of 4 x
// 4 pixels (0.75 or 1.2 times), so a little heavier-tailed than Gaussian
// noise (a kurtosis of about 3.6), and on no grid. It is read (about half
// of it before the guard eased for it); the same noise with colour noise of half
// its sigma (white noise shows its colour part) is read as before, its
// shared part set aside. (Smoothed, no longer white, the guard's easing is
// set aside: CodedChromaOnTheGridEasesTheGuardForWhiteLuma.)
TEST(NoiseEstimate, GreyNoiseWithoutColourIsReadWhereItIsWhite) {
    const double sigma = 8.0;
    const ColourCase cases[] = {{"grey", 0.0, 0.65, 1.2}, {"with colour noise", sigma / 2.0, 0.0, 0.75}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Frame f(640, 480);
        testsupport::Gaussian g(31);
        double shared = 0.0;
        const double present = AroundGrey(&f, [&](uint32_t x, uint32_t y, int c) {
            if (c == 0) shared = (Hash(x / 4, y / 4, 0xB10Cu) % 2 ? 1.2 : 0.75) * sigma * g.Next();
            return shared + k.colour * g.Next();
        });
        ExpectReadWithin(&f, present, k.lowest, k.highest);
    }
}

// A camera's strong noise after a block codec that keeps it: per 8 x 8 block
// a level and, in every other block, a pixel's noise of half of it (the
// luma's grid shows), its strength growing from the top band of rows to the
// bottom one (0.3 to 1.7 times sigma, as a camera's noise grows with the
// brightness), and colour off grey per 2 x 2 pixels (a chroma at half
// resolution) of half the grey's strength. The flattest tiles lie in the
// weakest bands; with the grid and the colour the estimate reads higher
// among the tiles (about a quarter of the sigma present before). Grey, the
// same noise is read at the flattest tiles only, as grey texture after a
// codec would be.
TEST(NoiseEstimate, CodedNoiseWithColourIsReadAboveTheFlattestTiles) {
    const double sigma = 8.0;
    const ColourCase cases[] = {{"with colour", 0.5, 0.45, 1.0}, {"grey", 0.0, 0.1, 0.3}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Frame f(640, 480);
        testsupport::Gaussian g(37);
        const std::vector<double> field = BlockCodedField(f.width, f.height, 0, &g);
        std::vector<double> chroma(size_t(f.width) * f.height / 2);  // two values per 2 x 2 pixels
        for (double& v : chroma) v = k.colour * g.Next();
        const double present = AroundGrey(&f, [&](uint32_t x, uint32_t y, int c) {
            const double strength = sigma * (0.3 + 1.4 * double(y / 48) / 9.0);
            const size_t at = 2 * (size_t(y / 2) * (f.width / 2) + x / 2);
            const double colour[3] = {chroma[at], chroma[at + 1], -chroma[at] - chroma[at + 1]};  // off grey
            return strength * (field[size_t(y) * f.width + x] + colour[c]);
        });
        ExpectReadWithin(&f, present, k.lowest, k.highest);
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

// The near stencil's residual at (x, y), channel c, and the wide one's (the
// same weights, taps two pixels apart).
int Residual(Frame& f, uint32_t x, uint32_t y, int c, int apart) {
    static const int kWeights[3][3] = {{1, -2, 1}, {-2, 4, -2}, {1, -2, 1}};
    int r = 0;
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            r += kWeights[dy + 1][dx + 1] * f.Px(uint32_t(int(x) + apart * dx), uint32_t(int(y) + apart * dy))[c];
        }
    }
    return r;
}

TEST(NoiseTileSums, MatchTheStencilsAndTheClippingRule) {
    std::mt19937 rng(20261218u);
    Frame f(61, 45, 12);
    // Values crowd towards both ends, so that clipped pixels are common.
    std::uniform_int_distribution<int> value(-60, 315);
    for (uint8_t& b : f.bytes) b = ChannelValue(value(rng));
    std::uniform_int_distribution<uint32_t> side(1, kNoiseTileSize);
    const uint32_t b = kNoiseTileBorder;
    for (int trial = 0; trial < 300; ++trial) {
        const uint32_t tw = side(rng), th = side(rng);
        const uint32_t x0 = b + rng() % (f.width - 2 * b + 1 - tw), y0 = b + rng() % (f.height - 2 * b + 1 - th);
        SCOPED_TRACE("tile " + std::to_string(tw) + "x" + std::to_string(th) + " at " + std::to_string(x0) + "," +
                     std::to_string(y0));
        int64_t near[6] = {0, 0, 0, 0, 0, 0}, wide[6] = {0, 0, 0, 0, 0, 0}, grid = 0, gridColour = 0;
        int64_t places[3][4] = {}, widePlaces[3][4] = {};
        double fourth = 0.0, wideFourth[3][4] = {};
        uint32_t pixels = 0, placePixels[4] = {};
        for (uint32_t y = y0; y < y0 + th; ++y) {
            for (uint32_t x = x0; x < x0 + tw; ++x) {
                const uint8_t* px = f.Px(x, y);
                bool clipped = false;
                for (int c = 0; c < 3; ++c) clipped = clipped || px[c] == 0 || px[c] == 255;
                if (clipped) continue;
                for (int apart : {1, 2}) {
                    int64_t* sums = apart == 1 ? near : wide;
                    const int64_t r[3] = {Residual(f, x, y, 0, apart), Residual(f, x, y, 1, apart),
                                          Residual(f, x, y, 2, apart)};
                    sums[0] += r[0] * r[0], sums[1] += r[1] * r[1], sums[2] += r[2] * r[2];
                    sums[3] += r[0] * r[1], sums[4] += r[0] * r[2], sums[5] += r[1] * r[2];
                    const uint32_t place = 2 * ((x - x0) % 2) + (y - y0) % 2;
                    const int64_t shared = r[0] + r[1] + r[2];
                    if (apart != 1) {
                        // The wide stencil reaching across the grid's lines,
                        // two pixels either side, across and down.
                        auto across = [](uint32_t v) { return v % 8 <= 1 || v % 8 >= 6; };
                        gridColour +=
                            (across(x) + across(y)) * (3 * (r[0] * r[0] + r[1] * r[1] + r[2] * r[2]) - shared * shared);
                        for (int c = 0; c < 3; ++c) {
                            widePlaces[c][place] += r[c] * r[c];
                            wideFourth[c][place] += std::pow(double(r[c]), 4.0);
                        }
                        continue;
                    }
                    fourth += std::pow(double(shared), 4.0);
                    // Either side of the frame's 8 x 8 grid, across and down.
                    grid += ((x % 8 == 0 || x % 8 == 7) + (y % 8 == 0 || y % 8 == 7)) * shared * shared;
                    for (int c = 0; c < 3; ++c) places[c][place] += r[c] * r[c];
                    ++placePixels[place];
                }
                ++pixels;
            }
        }
        NoiseTileSums got;
        NoiseTileSumsPortable(f.View(), x0, y0, tw, th, &got);
        EXPECT_EQ(got.pixels, pixels);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(got.nearProducts[i], near[i]) << "near product " << i;
        for (int i = 0; i < 6; ++i) EXPECT_EQ(got.wideProducts[i], wide[i]) << "wide product " << i;
        EXPECT_EQ(got.gridShared, grid);
        EXPECT_EQ(got.gridColour, gridColour);
        for (int c = 0; c < 3; ++c) {
            for (int i = 0; i < 4; ++i) {
                SCOPED_TRACE("channel " + std::to_string(c) + " place " + std::to_string(i));
                EXPECT_EQ(got.placeEnergy[c][i], places[c][i]);
                EXPECT_EQ(got.wideEnergy[c][i], widePlaces[c][i]);
                EXPECT_NEAR(got.wideFourth[c][i], wideFourth[c][i], 1e-6 * wideFourth[c][i] + 1.0);
            }
        }
        for (int i = 0; i < 4; ++i) EXPECT_EQ(got.placePixels[i], placePixels[i]) << "place " << i;
        // Summed in float: within float's precision of the exact sum.
        EXPECT_NEAR(got.sharedFourth, fourth, 1e-6 * fourth + 1.0);
    }
}

// The extremes of the residuals: a tile of alternating 1 and 254 gives the
// largest near products the sums must hold without overflow (the wide
// stencil sees a flat 1 or 254 there), and a tile of 1 and 254 in stripes two
// pixels wide the largest wide ones.
TEST(NoiseTileSums, HoldTheLargestResiduals) {
    const uint32_t side = kNoiseTileSize + 2 * kNoiseTileBorder;
    const int64_t r = 8 * 253, area = int64_t(kNoiseTileSize) * kNoiseTileSize;
    for (uint32_t period : {1u, 2u}) {
        SCOPED_TRACE("period " + std::to_string(period));
        Frame f(side, side);
        for (uint32_t y = 0; y < f.height; ++y) {
            for (uint32_t x = 0; x < f.width; ++x) {
                uint8_t* px = f.Px(x, y);
                px[0] = px[1] = px[2] = (x / period + y / period) % 2 ? 254 : 1;
            }
        }
        NoiseTileSums got;
        NoiseTileSumsPortable(f.View(), kNoiseTileBorder, kNoiseTileBorder, kNoiseTileSize, kNoiseTileSize, &got);
        EXPECT_EQ(got.pixels, uint32_t(area));
        const int64_t* largest = period == 1 ? got.nearProducts : got.wideProducts;
        for (int i = 0; i < 6; ++i) EXPECT_EQ(largest[i], area * r * r);
        if (period == 1) {
            for (int i = 0; i < 6; ++i) EXPECT_EQ(got.wideProducts[i], 0);
            EXPECT_NEAR(got.sharedFourth, double(area) * std::pow(3.0 * r, 4.0), 1e-6 * got.sharedFourth);
            // 4 columns and 4 rows of the tile lie beside the grid's lines.
            EXPECT_EQ(got.gridShared, 8 * int64_t(kNoiseTileSize) * 9 * r * r);
            for (const int64_t* places : got.placeEnergy) {
                for (int i = 0; i < 4; ++i) EXPECT_EQ(places[i], area / 4 * r * r);
            }
        } else {
            EXPECT_EQ(got.gridColour, 0);
            for (int c = 0; c < 3; ++c) {
                for (int i = 0; i < 4; ++i) {
                    EXPECT_EQ(got.wideEnergy[c][i], area / 4 * r * r);
                    EXPECT_NEAR(got.wideFourth[c][i], double(area / 4) * std::pow(double(r), 4.0),
                                1e-6 * got.wideFourth[c][i]);
                    EXPECT_EQ(got.placePixels[i], uint32_t(area / 4));
                }
            }
        }
    }
    // The largest colour: the stripes with green in the opposite phase give
    // each pixel 3 * 3 r^2 - r^2 off grey, and 8 of the tile's columns and 8
    // of its rows lie where the wide stencil reaches across the grid's lines.
    Frame f(side, side);
    for (uint32_t y = 0; y < f.height; ++y) {
        for (uint32_t x = 0; x < f.width; ++x) {
            uint8_t* px = f.Px(x, y);
            px[0] = px[2] = (x / 2 + y / 2) % 2 ? 254 : 1;
            px[1] = uint8_t(255 - px[0]);
        }
    }
    NoiseTileSums got;
    NoiseTileSumsPortable(f.View(), kNoiseTileBorder, kNoiseTileBorder, kNoiseTileSize, kNoiseTileSize, &got);
    EXPECT_EQ(got.wideProducts[3], -area * r * r);
    EXPECT_EQ(got.gridColour, 2 * 8 * int64_t(kNoiseTileSize) * 8 * r * r);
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

// The estimate is portable code alone: every CPU level gives the same bytes.
TEST(NoiseEstimate, IsTheSameAtEveryCpuLevel) {
    Frame f(331, 219);
    Noisy(&f, Kind::Video, 5.0, 4, ColourTexture);
    const CpuLevel top = ActiveCpuLevel();
    const NoiseEstimate want = Estimate(&f);
    for (int level = 0; level <= int(top); ++level) {
        SCOPED_TRACE(CpuLevelName(CpuLevel(level)));
        ASSERT_TRUE(ForceCpuLevel(CpuLevel(level)));
        const NoiseEstimate got = Estimate(&f);
        EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0);
    }
    ASSERT_TRUE(ForceCpuLevel(top));
}

TEST(NoiseEstimate, SmallFrames) {
    const struct {
        uint32_t w, h;
        bool hasTile;
    } cases[] = {{1, 1, false}, {4, 4, false}, {4, 90, false}, {90, 4, false}, {5, 5, true},
                 {5, 90, true}, {90, 5, true}, {19, 19, true}, {20, 20, true}, {37, 21, true}};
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
// most one in kNoiseTileShare of a frame with more than kNoiseTileFloor. The
// fewer the tiles, the lower the flattest fifth of them reads (64 tiles:
// within 15%).
TEST(NoiseEstimate, ReadsABoundedShareOfTheTiles) {
    const struct {
        uint32_t w, h, tiles;  // tiles the frame holds
    } cases[] = {{20000, 36, 1249 * 2}, {640, 480, 39 * 29}, {132, 132, 8 * 8}, {200, 100, 12 * 6}};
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
        EXPECT_NEAR(e.sigma, 3.0, 0.45);
    }
}

}  // namespace

namespace {

// Noise made with integers alone (the sum of four bytes of Xorshift32, about
// Gaussian, scaled by amplitude / 256: sigma about 0.58 per unit), so that a
// frame is the same bytes on every machine, compiler and library.
int32_t IntegerNoise(Xorshift32* rng, int32_t amplitude) {
    const uint32_t r = rng->Next();
    const int32_t sum = int32_t(r & 255) + int32_t((r >> 8) & 255) + int32_t((r >> 16) & 255) + int32_t(r >> 24);
    return (sum - 510) * amplitude / 256;
}

uint8_t Clamp255(int32_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

enum class IntegerKind { White, Grain, Mosaic };

// A gradient with faint blotches of colour, and noise of the kind: per channel,
// the same in the three, or a Bayer mosaic's (red at even x and y, blue at
// odd, green between) with each channel's missing places the mean of its
// nearest own ones.
void IntegerFrame(Frame* f, IntegerKind kind, int32_t amplitude, uint32_t seed) {
    Xorshift32 rng(seed);
    const uint32_t w = f->width, h = f->height;
    std::vector<int32_t> raw(size_t(w) * h * 3);
    auto at = [&](uint32_t x, uint32_t y, int c) -> int32_t& { return raw[(size_t(y) * w + x) * 3 + size_t(c)]; };
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const int32_t shared = IntegerNoise(&rng, amplitude);
            for (int c = 0; c < 3; ++c) {
                const int32_t base = 50 + int32_t((x * uint32_t(c + 1) + y) / 5) + int32_t(Hash(x / 9, y / 7, c) % 8);
                at(x, y, c) = base + (kind == IntegerKind::Grain ? shared : IntegerNoise(&rng, amplitude));
            }
        }
    }
    if (kind == IntegerKind::Mosaic) {
        // The channel each place measured: 0 red, 1 green, 2 blue (BGRA's
        // order is taken care of below).
        auto own = [](uint32_t x, uint32_t y) {
            return x % 2 == 0 && y % 2 == 0 ? 0 : x % 2 == 1 && y % 2 == 1 ? 2 : 1;
        };
        std::vector<int32_t> mosaic(raw);
        for (uint32_t y = 1; y + 1 < h; ++y) {
            for (uint32_t x = 1; x + 1 < w; ++x) {
                for (int c = 0; c < 3; ++c) {
                    if (own(x, y) == c) continue;
                    int32_t sum = 0, n = 0;
                    for (int dy = -1; dy <= 1; ++dy) {
                        for (int dx = -1; dx <= 1; ++dx) {
                            if (own(x + dx, y + dy) != c || (dx != 0 && dy != 0 && c == 1)) continue;
                            sum += at(x + dx, y + dy, c);
                            ++n;
                        }
                    }
                    mosaic[(size_t(y) * w + x) * 3 + size_t(c)] = (sum + n / 2) / n;
                }
            }
        }
        raw.swap(mosaic);
    }
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* px = f->Px(x, y);
            for (int c = 0; c < 3; ++c) px[2 - c] = Clamp255(at(x, y, c));
            px[3] = 255;
        }
    }
}

uint32_t Bits(float v) {
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

}  // namespace

// The estimate's every bit, recorded once: an estimate computed another way
// (a multiply and an add fused into one rounding, a float kept wider than
// its type) moves its last bits, and then, at a pair's edge, the
// thresholds. The frames are made with integers alone.
TEST(NoiseEstimate, GivesTheSameBitsOnEveryMachine) {
    // The first four moved in their last bits where a multiply and an add
    // were fused.
    const struct {
        IntegerKind kind;
        int32_t amplitude;
        uint32_t seed;
        uint32_t sigma, shared, colour, texture, tiles;
    } cases[] = {
        {IntegerKind::White, 26, 3026, 0x4163d6e6, 0x4100b94a, 0x413bfdf6, 0x3de54966, 117},
        {IntegerKind::Grain, 5, 3005, 0x401fc2e1, 0x401c8ebc, 0x3efeab8d, 0x3dfd2f1a, 117},
        {IntegerKind::Grain, 12, 2012, 0x40d1d37e, 0x40d1895e, 0x3eb0501f, 0x3d520123, 117},
        {IntegerKind::Mosaic, 25, 2025, 0x4131f17c, 0x40c5af2c, 0x4113f764, 0x3e8c23e4, 117},
        {IntegerKind::Mosaic, 8, 15, 0x405d56d5, 0x3ffaa1df, 0x4036726c, 0x3de6516b, 117},
        {IntegerKind::White, 3, 10, 0x3fae5b52, 0x3f3acea6, 0x3f933a53, 0x3e92632e, 117},
    };
    for (const auto& c : cases) {
        Frame f(213, 157);
        IntegerFrame(&f, c.kind, c.amplitude, c.seed);
        const NoiseEstimate e = Estimate(&f);
        SCOPED_TRACE(testing::Message() << "amplitude " << c.amplitude << ", sigma " << e.sigma);
        EXPECT_EQ(Bits(e.sigma), c.sigma);
        EXPECT_EQ(Bits(e.sharedSigma), c.shared);
        EXPECT_EQ(Bits(e.colourSigma), c.colour);
        EXPECT_EQ(Bits(e.textureShare), c.texture);
        EXPECT_EQ(e.tilesUsed, c.tiles);
    }
}
