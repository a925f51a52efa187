// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/auto_thresholds.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace noise_reducer::cli {

// Turns the first frames of an input into one noise level and its threshold pair, and words the
// result for printing. Each frame is measured on its own, then the estimates are merged by taking
// the frame with the median sigma, so one odd frame out of three does not set the level. The two
// text functions only read the finished AutoThresholds, whose measured count tells them whether
// its estimate means anything.
unsigned AutoFrameCount(uint64_t frameBytes) { return frameBytes > kAutoFramesLargestFrame ? 1 : kAutoFrames; }

NoiseEstimate MeasureFrame(const uint8_t* frame, uint32_t width, uint32_t height, float* scratch) {
    const ConstFrameView view{frame, width, height, int32_t(4 * width)};
    NoiseEstimate e{};
    // On failure, whatever was written to e is dropped for a default estimate; the caller gets no
    // error.
    if (EstimateNoise(view, NoiseEstimateScratch{scratch, kNoiseEstimateScratchValues}, &e) != 0) e = NoiseEstimate{};
    return e;
}

AutoThresholds ThresholdsOfEstimates(const NoiseEstimate* estimates, unsigned count) {
    AutoThresholds a;
    a.frames = count;
    std::vector<NoiseEstimate> measured;
    for (unsigned i = 0; i < count; ++i) {
        if (estimates[i].tilesUsed > 0) measured.push_back(estimates[i]);
    }
    a.measured = unsigned(measured.size());
    // Leaves sigma 0 and pair 0/0, and keeps size() - 1 below from wrapping on an empty list.
    if (measured.empty()) return a;
    // A stable order, so that equal sigmas pick the same frame every run.
    std::stable_sort(measured.begin(), measured.end(),
                     [](const NoiseEstimate& x, const NoiseEstimate& y) { return x.sigma < y.sigma; });
    // The lower middle: index 1 of three, index 0 of two or one.
    a.estimate = measured[(measured.size() - 1) / 2];
    a.sigma = ShownNoiseLevel(a.estimate.sigma);
    // Takes the rounded sigma, not the estimate's own, so the pair matches the printed level.
    a.pair = ThresholdsForNoise(a.sigma);
    return a;
}

AutoThresholds MeasureFrames(const uint8_t* frames, unsigned count, uint32_t width, uint32_t height) {
    std::vector<float> scratch(kNoiseEstimateScratchValues);
    std::vector<NoiseEstimate> estimates;
    // The cast makes the whole product size_t: 32768 x 32768 x 4 would wrap to 0 in 32 bits.
    const size_t frameBytes = size_t(width) * height * 4;
    // One scratch serves every frame because they are measured in turn.
    for (unsigned i = 0; i < count; ++i)
        estimates.push_back(MeasureFrame(frames + i * frameBytes, width, height, scratch.data()));
    return ThresholdsOfEstimates(estimates.data(), count);
}

std::string AutoThresholdsLine(const AutoThresholds& a) {
    char line[96];
    std::snprintf(line, sizeof line, "noise \xCF\x83\xE2\x89\x88%.1f: low %u, high %u", a.sigma, unsigned(a.pair.low),
                  unsigned(a.pair.high));
    return line;
}

namespace {

// Below this many tiles, or below this share of the tiles looked at, the
// frame gave the estimate little to go on.
constexpr uint32_t kFewTiles = 16;
constexpr uint32_t kFewTilesShare = 4;  // a quarter
// From this share of the shared reading set aside as texture on, --estimate
// says so (a photo's own texture sets a quarter or so aside under white
// noise; compressed noise and grey texture throughout, all of it).
constexpr float kNotedTextureShare = 0.5f;

std::string Printed(const char* format, double a, double b) {
    char text[256];
    const int n = std::snprintf(text, sizeof text, format, a, b);
    // snprintf returns the untruncated length, or a negative number on error: 300 is cut to 255
    // characters, -1 gives an empty string.
    return std::string(text, size_t(std::max(0, std::min(n, int(sizeof text) - 1))));
}

}  // namespace

std::string EstimateDetailsLine(const AutoThresholds& a) {
    if (a.measured == 0) {
        return "nothing to measure in " + std::to_string(a.frames) + " frame" + (a.frames == 1 ? "" : "s") +
               ": every pixel clipped at 0 or 255, or frames smaller than 5x5; the frames are left as they are "
               "(--noise SIGMA sets a level by hand)";
    }
    const NoiseEstimate& e = a.estimate;
    std::string text = Printed(
        "of it, the same in R, G and B (grain, the brightness of video) \xCF\x83 %.1f, "
        "colour noise \xCF\x83 %.1f",
        double(e.sharedSigma), double(e.colourSigma));
    text += "; " + std::to_string(e.tilesUsed) + " of " + std::to_string(e.tilesSampled) + " tiles measured";
    if (a.frames > 1) {
        text += "; the median of " + std::to_string(a.measured) + " frame" + (a.measured == 1 ? "" : "s");
        // With two of three frames measured this reads "the median of 2 frames of 3".
        if (a.measured < a.frames) text += " of " + std::to_string(a.frames);
    }
    // Multiplying avoids a rounded quotient: 49 of 200 tiles is flagged (196 < 200), 50 of 200 is
    // not, while 15 of 15 is flagged by the first test.
    if (e.tilesUsed < kFewTiles || e.tilesUsed * kFewTilesShare < e.tilesSampled) {
        text += "\nlittle to go on: " + std::to_string(e.tilesUsed) + (e.tilesUsed == 1 ? " tile" : " tiles") +
                " without clipped pixels (a small or mostly clipped frame), so the reading may be off; "
                "--noise SIGMA sets the level by hand";
    }
    if (e.textureShare >= kNotedTextureShare) {
        text += Printed(
            "\ntexture: %.0f%% of what moves R, G and B together was set aside as texture (fine grey "
            "texture and noise after compression look alike); if the picture looks noisier than "
            "\xCF\x83 %.1f, give --noise SIGMA by eye",
            100.0 * double(e.textureShare), a.sigma);
    }
    return text;
}

}  // namespace noise_reducer::cli
