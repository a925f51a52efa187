// SPDX-License-Identifier: GPL-2.0-or-later
// The thresholds for a noise level: the rule that turns the standard
// deviation of a frame's noise (0..255 scale, per channel) into the pair of
// thresholds that filters such a frame best. One rule for every face: the
// tool's --noise and --auto, the frei0r plug-in's noise level and its
// automatic thresholds.
#pragma once

#include <cstdint>

namespace noise_reducer {

struct ThresholdPair {
    uint8_t low;
    uint8_t high;
};

// The largest noise level the faces take.
constexpr double kLargestNoiseLevel = 64.0;

// The pair for noise of standard deviation sigma. Between the measured
// levels (settings/noise_rule.cpp) the pair is interpolated linearly and
// rounded; below the first it falls linearly to 0/0 at sigma 0, past the
// last it grows in proportion to sigma, each threshold up to 255. Zero,
// negative and not-a-number levels give 0/0 (every pixel left as it is).
ThresholdPair ThresholdsForNoise(double sigma);

// A measured noise level as the faces show it and use it: rounded to one
// decimal, so that a pair taken from an estimate is the pair of the level
// printed beside it (the tool's --auto and --noise, the frei0r plug-in's
// automatic thresholds). Total: not-a-number and infinite levels give 0, a
// finite level a finite one.
double ShownNoiseLevel(double sigma);

}  // namespace noise_reducer
