// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/auto_thresholds.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace noise_reducer::cli {

unsigned AutoFrameCount(uint64_t frameBytes) { return frameBytes > kAutoFramesLargestFrame ? 1 : kAutoFrames; }

NoiseEstimate MeasureFrame(const uint8_t* frame, uint32_t width, uint32_t height, float* scratch) {
    const ConstFrameView view{frame, width, height, int32_t(4 * width)};
    NoiseEstimate e{};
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
    if (measured.empty()) return a;
    // A stable order, so that equal sigmas pick the same frame every run.
    std::stable_sort(measured.begin(), measured.end(),
                     [](const NoiseEstimate& x, const NoiseEstimate& y) { return x.sigma < y.sigma; });
    a.estimate = measured[(measured.size() - 1) / 2];
    a.sigma = ShownNoiseLevel(a.estimate.sigma);
    a.pair = ThresholdsForNoise(a.sigma);
    return a;
}

AutoThresholds MeasureFrames(const uint8_t* frames, unsigned count, uint32_t width, uint32_t height) {
    std::vector<float> scratch(kNoiseEstimateScratchValues);
    std::vector<NoiseEstimate> estimates;
    const size_t frameBytes = size_t(width) * height * 4;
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

std::string EstimateDetailsLine(const AutoThresholds& a) {
    char line[192];
    if (a.measured == 0) {
        std::snprintf(line, sizeof line,
                      "nothing to measure in %u frame%s: every pixel clipped at 0 or 255, or frames "
                      "smaller than 3x3",
                      a.frames, a.frames == 1 ? "" : "s");
        return line;
    }
    const int n = std::snprintf(
        line, sizeof line, "per channel: red %.2f, green %.2f, blue %.2f; %u of %u tiles measured",
        double(a.estimate.channelSigma[2]), double(a.estimate.channelSigma[1]), double(a.estimate.channelSigma[0]),
        unsigned(a.estimate.tilesUsed), unsigned(a.estimate.tilesSampled));
    std::string text(line, size_t(std::max(0, std::min(n, int(sizeof line) - 1))));
    if (a.frames > 1) {
        text += "; the median of " + std::to_string(a.measured) + " frame" + (a.measured == 1 ? "" : "s");
        if (a.measured < a.frames) text += " of " + std::to_string(a.frames);
    }
    return text;
}

}  // namespace noise_reducer::cli
