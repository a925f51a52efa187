// SPDX-License-Identifier: GPL-2.0-or-later
// The noise estimate and the rule under fuzzing. Input layout:
//   bytes 0, 1:   width - 1, little-endian, modulo 2048 (1 to 2048)
//   bytes 2, 3:   height - 1, the same; a frame is capped at kMaxPixels
//                 pixels by lowering its height
//   byte 4:       row padding, 0 to 63 bytes (any pitch)
//   byte 5:       bits 0-1 the picture (the input's bytes, a flat grey with
//                 faint noise, a gradient with noise, the input's bytes
//                 pushed to 0 and 255); bits 2-3 a clipped rectangle (none,
//                 white, black, one channel at 255); bits 4-5 a flat
//                 rectangle (none, or of value byte 11 in one, two or three
//                 channels); bits 6-7 the CPU level of the second estimate
//   byte 6:       the picture's level (flat grey, clipping point)
//   byte 7:       the noise's strength
//   bytes 8-10:   the clipped rectangle (left, top, size, in 256ths)
//   bytes 11-15:  the flat rectangle (value, left, top, width, height)
//   the rest:     the picture's bytes; past the end of the input, noise
//                 seeded by the input. Its first 8 bytes, when there are
//                 8, are also a noise level for the rule as they stand
//                 (any double: negative, infinite, not a number).
// Missing header bytes count as 0.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/cpu_level.h"
#include "core/noise_estimate.h"
#include "fuzz/byte_noise.h"
#include "fuzz/checks.h"
#include "fuzz/guarded_area.h"
#include "settings/noise_rule.h"

using namespace noise_reducer;

namespace fuzzcheck {
namespace {

constexpr uint32_t kMaxPixels = uint32_t(1) << 16;
constexpr size_t kHeaderBytes = 16;

// No estimate of values in 0..255 can be past this: a residual of either
// stencil is at most 16 * 255, the stencils' gain on white noise 36, and
// the wide part's weight and the gain together less than a factor of 2.
constexpr double kLargestSigma = 16.0 * 255.0 / 6.0 * 2.0;

// About triangular, -strength to strength.
int Signed(Noise& noise, uint8_t strength) { return (int(noise.Next()) + int(noise.Next()) - 255) * strength / 255; }

uint8_t Clamp(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

struct Geometry {
    uint32_t width, height;
    int32_t pitch;
};

// One rectangle of a frame, given as 256ths of its sides.
struct Rect {
    uint32_t x0, y0, x1, y1;
};
Rect RectOf(const Geometry& g, uint8_t left, uint8_t top, uint8_t width, uint8_t height) {
    Rect r{g.width * left / 256, g.height * top / 256, 0, 0};
    r.x1 = std::min<uint32_t>(g.width, r.x0 + 1 + g.width * width / 256);
    r.y1 = std::min<uint32_t>(g.height, r.y0 + 1 + g.height * height / 256);
    return r;
}

// The picture into the frame: channels 0..2 as the header says, the fourth
// bytes as given.
void Paint(GuardedArea* frame, const Geometry& g, const uint8_t* header, const uint8_t* bytes, size_t count,
           uint64_t seed) {
    Noise noise{seed | 1};
    const uint8_t mode = header[5] & 3, level = header[6], strength = header[7];
    size_t next = 0;
    for (uint32_t y = 0; y < g.height; ++y) {
        for (uint32_t x = 0; x < g.width; ++x) {
            uint8_t* px = frame->Pixel(x, y);
            for (int c = 0; c < 4; ++c) {
                const uint8_t given = next < count ? bytes[next] : noise.Next();
                ++next;
                int v = given;
                if (c == 3) {
                    px[c] = given;
                    continue;
                }
                if (mode == 1) v = level + Signed(noise, strength % 8);
                if (mode == 2)
                    v = int((x * 255) / g.width + (y * 64) / g.height) / 2 + 40 * c + Signed(noise, strength);
                if (mode == 3) v = given < level ? 0 : given > 255 - level ? 255 : given;
                px[c] = Clamp(v);
            }
        }
    }
    const uint8_t clipped = (header[5] >> 2) & 3, flat = (header[5] >> 4) & 3;
    if (clipped != 0) {
        const Rect r = RectOf(g, header[8], header[9], header[10], header[10]);
        for (uint32_t y = r.y0; y < r.y1; ++y) {
            for (uint32_t x = r.x0; x < r.x1; ++x) {
                uint8_t* px = frame->Pixel(x, y);
                if (clipped == 3) {
                    px[1] = 255;
                } else {
                    std::memset(px, clipped == 1 ? 255 : 0, 3);
                }
            }
        }
    }
    if (flat != 0) {
        const Rect r = RectOf(g, header[12], header[13], header[14], header[15]);
        for (uint32_t y = r.y0; y < r.y1; ++y) {
            for (uint32_t x = r.x0; x < r.x1; ++x) std::memset(frame->Pixel(x, y), header[11], flat);
        }
    }
}

std::string Describe(const NoiseEstimate& e) {
    return "sigma " + std::to_string(e.sigma) + " (shared " + std::to_string(e.sharedSigma) + ", colour " +
           std::to_string(e.colourSigma) + ", texture share " + std::to_string(e.textureShare) + "), tiles " +
           std::to_string(e.tilesUsed) + " of " + std::to_string(e.tilesSampled);
}

bool Same(const NoiseEstimate& a, const NoiseEstimate& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Estimates the frame with the scratch first filled with `junk`, the
// frame's guards and padding poisoned. With `unchanged`, any difference of
// the frame from it afterwards is a fault.
std::string Estimate(GuardedArea* frame, const Geometry& g, float junk, NoiseEstimate* estimate,
                     const GuardedArea* unchanged = nullptr) {
    std::vector<float> scratch(kNoiseEstimateScratchValues, junk);
    std::memset(estimate, 0xA5, sizeof *estimate);
    frame->Poison();
    const int32_t status = EstimateNoise(ConstFrameView{frame->Base(), g.width, g.height, g.pitch},
                                         NoiseEstimateScratch{scratch.data(), scratch.size()}, estimate);
    frame->Unpoison();
    if (status != 0) return "EstimateNoise returned " + std::to_string(status);
    const std::string changed = unchanged != nullptr ? frame->FirstDifference(*unchanged) : std::string();
    return changed.empty() ? std::string() : "the frame changed: " + changed;
}

// What the estimate promises of its result.
std::string CheckResult(const NoiseEstimate& e, const Geometry& g) {
    if (g.width <= 2 * kNoiseTileBorder || g.height <= 2 * kNoiseTileBorder) {
        const NoiseEstimate none{0.0f, 0.0f, 0.0f, 0.0f, 0, 0};
        return Same(e, none) ? std::string() : "a frame without a tile gave " + Describe(e);
    }
    const float values[] = {e.sigma, e.sharedSigma, e.colourSigma};
    for (const float v : values) {
        if (!std::isfinite(v) || v < 0.0f || v > kLargestSigma) return "out of range: " + Describe(e);
    }
    if (e.sharedSigma > e.sigma || e.colourSigma > e.sigma || !(e.textureShare >= 0.0f && e.textureShare <= 1.0f)) {
        return "parts out of range: " + Describe(e);
    }
    if (e.tilesSampled == 0 || e.tilesUsed > e.tilesSampled ||
        e.tilesSampled > std::max(kNoiseTileBudget, kNoiseTileFloor)) {
        return "tile counts out of range: " + Describe(e);
    }
    if (e.tilesUsed == 0 && (e.sigma != 0.0f || e.sharedSigma != 0.0f || e.colourSigma != 0.0f)) {
        return "no tile used, but " + Describe(e);
    }
    return std::string();
}

// The rule's pair for a level: low at most high, the level shown finite.
std::string CheckRule(double sigma) {
    const double shown = ShownNoiseLevel(sigma);
    if (!std::isfinite(shown) || (std::isfinite(sigma) && std::fabs(shown - sigma) > 0.05 + 1e-9 * std::fabs(sigma))) {
        return "ShownNoiseLevel(" + std::to_string(sigma) + ") is " + std::to_string(shown);
    }
    for (const double level : {sigma, shown}) {
        const ThresholdPair pair = ThresholdsForNoise(level);
        if (pair.low > pair.high) {
            return "ThresholdsForNoise(" + std::to_string(level) + ") is " + std::to_string(pair.low) + "/" +
                   std::to_string(pair.high);
        }
    }
    return std::string();
}

// The same pixels under another pitch and other fourth bytes.
GuardedArea Repacked(GuardedArea& frame, const Geometry& to) {
    GuardedArea other(to.width, to.height, to.pitch);
    for (uint32_t y = 0; y < to.height; ++y) {
        for (uint32_t x = 0; x < to.width; ++x) {
            std::memcpy(other.Pixel(x, y), frame.Pixel(x, y), 3);
            other.Pixel(x, y)[3] = uint8_t(~frame.Pixel(x, y)[3]);
        }
    }
    return other;
}

}  // namespace

std::string CheckEstimate(const uint8_t* data, size_t size) {
    uint8_t header[kHeaderBytes] = {};
    std::memcpy(header, data, std::min(size, kHeaderBytes));
    Geometry g{1 + (header[0] | uint32_t(header[1]) << 8) % 2048, 1 + (header[2] | uint32_t(header[3]) << 8) % 2048, 0};
    if (g.width * g.height > kMaxPixels) g.height = std::max<uint32_t>(1, kMaxPixels / g.width);
    g.pitch = int32_t(4 * g.width + header[4] % 64);
    const uint8_t* bytes = data + std::min(size, kHeaderBytes);
    const size_t count = size - std::min(size, kHeaderBytes);
    uint64_t seed = 0x9E3779B97F4A7C15ull;
    for (size_t i = 0; i < size; ++i) seed = (seed ^ data[i]) * 0x100000001B3ull;

    const std::string where = std::to_string(g.width) + "x" + std::to_string(g.height) + " pitch " +
                              std::to_string(g.pitch) + " picture " + std::to_string(header[5]) + ": ";
    GuardedArea frame(g.width, g.height, g.pitch);
    Paint(&frame, g, header, bytes, count, seed);

    NoiseEstimate first;
    {
        const GuardedArea painted = frame;
        std::string fault = Estimate(&frame, g, 0.0f, &first, &painted);
        if (fault.empty()) fault = CheckResult(first, g);
        if (!fault.empty()) return where + fault;
    }

    // The same pixels under another pitch and other fourth bytes, over a
    // scratch of other content, at the CPU level the input picks (over many
    // inputs, every level): the same estimate, to the bit. One level an
    // input keeps each run short.
    const Geometry wider{g.width, g.height, g.pitch + 4 + header[4] % 3};
    GuardedArea repacked = Repacked(frame, wider);
    const CpuLevel before = ActiveCpuLevel();
    const CpuLevel level = CpuLevel((header[5] >> 6) % CpuLevelCount());
    if (!ForceCpuLevel(level)) ForceCpuLevel(before);
    NoiseEstimate again;
    std::string fault = Estimate(&repacked, wider, (header[5] & 0x40) != 0 ? std::nanf("") : -1e30f, &again);
    if (fault.empty() && !Same(again, first)) {
        fault = "another pitch and fourth bytes gave " + Describe(again) + ", first " + Describe(first);
    }
    if (!fault.empty()) fault = std::string(CpuLevelName(ActiveCpuLevel())) + ": " + fault;
    ForceCpuLevel(before);
    if (!fault.empty()) return where + fault;

    fault = CheckRule(first.sigma);
    if (fault.empty() && count >= sizeof(double)) {
        double level;
        std::memcpy(&level, bytes, sizeof level);
        fault = CheckRule(level);
    }
    return fault.empty() ? std::string() : where + fault;
}

}  // namespace fuzzcheck
