// SPDX-License-Identifier: GPL-2.0-or-later
// The thresholds --auto takes and what --estimate prints: the noise estimate
// of a PNG picture, or the median of a raw stream's first frames' estimates,
// turned into a threshold pair by the rule of settings/noise_rule.h.
#pragma once

#include <cstdint>
#include <string>

#include "core/noise_estimate.h"
#include "settings/noise_rule.h"

namespace noise_reducer::cli {

// A raw stream is measured on its first kAutoFrames frames, or on its first
// frame alone when frames are larger than kAutoFramesLargestFrame bytes. The
// frames measured are the stream's first frames in memory: the stream takes
// them over as the memory they are filtered in (cli/first_frames.h).
constexpr unsigned kAutoFrames = 3;
constexpr uint64_t kAutoFramesLargestFrame = uint64_t(128) << 20;

// kAutoFrames, or 1 for frames of more than kAutoFramesLargestFrame bytes.
unsigned AutoFrameCount(uint64_t frameBytes);

struct AutoThresholds {
    NoiseEstimate estimate{};  // of the frame whose sigma is the median
    unsigned frames = 0;       // frames looked at
    unsigned measured = 0;     // of them, frames that had tiles to measure
    double sigma = 0.0;        // the median sigma rounded to one decimal, as printed
    ThresholdPair pair{0, 0};  // ThresholdsForNoise(sigma)
};

// Measures `count` (1 or more) frames of width x height pixels, 4 bytes a
// pixel, no row padding, back to back from `frames`: the median of the
// estimates of the frames that had tiles to measure (the lower of the two
// middle ones for an even number), rounded to one decimal, and its pair, the
// one --noise with that decimal gives. No frame measured: sigma 0, pair 0/0
// (frames are left as they are). Allocates the estimate's scratch.
AutoThresholds MeasureFrames(const uint8_t* frames, unsigned count, uint32_t width, uint32_t height);

// The two steps of MeasureFrames, for frames measured apart (one thread a
// frame): one frame's estimate, with a scratch of kNoiseEstimateScratchValues
// floats; and the median and pair of `count` estimates in frame order.
NoiseEstimate MeasureFrame(const uint8_t* frame, uint32_t width, uint32_t height, float* scratch);
AutoThresholds ThresholdsOfEstimates(const NoiseEstimate* estimates, unsigned count);

// "noise σ≈4.1: low 12, high 31"
std::string AutoThresholdsLine(const AutoThresholds& a);

// What --estimate prints after that line: per channel, and what the estimate
// rests on.
std::string EstimateDetailsLine(const AutoThresholds& a);

}  // namespace noise_reducer::cli
