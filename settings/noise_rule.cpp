// SPDX-License-Identifier: GPL-2.0-or-later
// The rule's knots are measurements: for each noise level, the pair that
// gives the best mean PSNR over twelve pictures (photos, a microscope slide,
// a star field, grey textures) with that much Gaussian noise added, found by
// a grid and a coordinate search through the tool, among the pairs that take
// no picture more than 0.5 dB below its noisy input and neither threshold
// below the level below's. The pair for 3 must also be safe on the pictures
// with noise 2: their own noise makes those read about 2.5 (the star field
// loses 1.6 dB at 2 with the best pair for 3 alone, 10/22). scripts/quality.py
// derive repeats the measurement and prints these rows.
#include "settings/noise_rule.h"

#include <cmath>

namespace noise_reducer {
namespace {

struct Knot {
    double sigma;
    int low, high;
};

constexpr Knot kKnots[] = {
    {1.0, 1, 2},   {2.0, 7, 11},    {3.0, 8, 12},    {4.0, 12, 30},   {6.0, 20, 48},
    {8.0, 25, 73}, {12.0, 40, 115}, {16.0, 57, 157}, {24.0, 96, 236}, {32.0, 151, 255},
};
constexpr int kKnotCount = int(sizeof(kKnots) / sizeof(kKnots[0]));

uint8_t Threshold(double value) {
    if (!(value > 0.0)) return 0;
    if (value >= 255.0) return 255;
    return uint8_t(std::lround(value));
}

}  // namespace

ThresholdPair ThresholdsForNoise(double sigma) {
    if (!(sigma > 0.0)) return ThresholdPair{0, 0};
    const Knot& first = kKnots[0];
    const Knot& last = kKnots[kKnotCount - 1];
    if (sigma <= first.sigma) {
        const double t = sigma / first.sigma;
        return ThresholdPair{Threshold(t * first.low), Threshold(t * first.high)};
    }
    if (sigma >= last.sigma) {
        const double t = sigma / last.sigma;
        return ThresholdPair{Threshold(t * last.low), Threshold(t * last.high)};
    }
    int i = 1;
    while (kKnots[i].sigma < sigma) ++i;
    const Knot& a = kKnots[i - 1];
    const Knot& b = kKnots[i];
    const double t = (sigma - a.sigma) / (b.sigma - a.sigma);
    return ThresholdPair{Threshold(a.low + t * (b.low - a.low)), Threshold(a.high + t * (b.high - a.high))};
}

double ShownNoiseLevel(double sigma) {
    if (!std::isfinite(sigma)) return 0.0;
    // From 2^52 up every double is a whole number, already shown as it is;
    // sigma * 10 would overflow to infinity near the largest ones.
    if (std::fabs(sigma) >= 4503599627370496.0) return sigma;
    return std::round(sigma * 10.0) / 10.0;
}

}  // namespace noise_reducer
