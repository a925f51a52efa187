// SPDX-License-Identifier: GPL-2.0-or-later
#include "core/noise_mosaic.h"

namespace noise_reducer::mosaic {
namespace {

// The channels' indices in a pixel (blue, green, red).
constexpr int kBlue = 0, kGreen = 1, kRed = 2;

// The noise present over the four places, against the raw variance at a
// channel's own places: red and blue are measured at one place, averaged
// from 2 neighbours at two and from 4 at one (1/4 + 2/4 * 1/2 + 1/4 * 1/4);
// green is measured at two and averaged from 4 at two.
constexpr double kRedBlueShare = 9.0 / 16.0, kGreenShare = 5.0 / 8.0;

}  // namespace

// Places 0 and 3 form one diagonal, 1 and 2 the other. With energies {3, 1, 1, 3} for red and blue
// the share is (6 - 2) / 8 = 0.5, with {1, 3, 3, 1} for green -0.5, so the result is 0.5 + 0.5 +
// 0.5 = 1.5; the other diagonal gives -1.5. A channel without energy adds 0.
double MosaicContrast(const NoiseTileSums& sums) {
    double contrast[3];
    for (int c = 0; c < 3; ++c) {
        const int64_t* e = sums.placeEnergy[c];
        const int64_t all = e[0] + e[1] + e[2] + e[3];
        contrast[c] = all > 0 ? double(e[0] + e[3] - e[1] - e[2]) / double(all) : 0.0;
    }
    return contrast[0] - contrast[1] + contrast[2];
}

// redPlace must be 0 to 3, or the unsigned 3 - redPlace wraps. Place 1 gives blue 2 and green {0,
// 3}.
MosaicOrder OrderOf(uint32_t redPlace) {
    return redPlace == 0 || redPlace == 3 ? MosaicOrder{redPlace, 3 - redPlace, {1, 2}}
                                          : MosaicOrder{redPlace, 3 - redPlace, {0, 3}};
}

void OwnReading(const NoiseTileSums& sums, const MosaicOrder& o, float* reading, float* kurtosis) {
    *reading = 0.0f, *kurtosis = 0.0f;
    // Rows follow the channel indices. Red and blue repeat their one place to fill the row;
    // placeCount keeps it from being summed twice.
    const uint32_t places[3][2] = {{o.blue, o.blue}, {o.green[0], o.green[1]}, {o.red, o.red}};
    const uint32_t placeCount[3] = {1, 2, 1};
    double raw[3], kurtosisSum = 0.0;
    for (int c = 0; c < 3; ++c) {
        double energy = 0.0, fourth = 0.0, pixels = 0.0;
        for (uint32_t i = 0; i < placeCount[c]; ++i) {
            energy += double(sums.wideEnergy[c][places[c][i]]);
            fourth += sums.wideFourth[c][places[c][i]];
            pixels += double(sums.placePixels[places[c][i]]);
        }
        // Guards both divisions below; the outputs, zeroed at the start, stay 0 even if an earlier
        // channel passed.
        if (pixels == 0.0 || energy <= 0.0) return;
        const double second = energy / pixels;
        raw[c] = second / kNoiseStencilGain;
        // A ratio free of scale, so the stencil's gain needs no removal here; Gaussian noise gives
        // about 3.
        kurtosisSum += fourth / pixels / (second * second);
    }
    *reading = float((kRedBlueShare * (raw[kRed] + raw[kBlue]) + kGreenShare * raw[kGreen]) / 3.0);
    *kurtosis = float(kurtosisSum / 3.0);
}

// Accumulates onto what the fields hold, so the totals must start zeroed.
void PlaceTotals::Add(const NoiseTileSums& sums) {
    for (int k = 0; k < 4; ++k) {
        for (int c = 0; c < 3; ++c) energy[c][k] += double(sums.wideEnergy[c][k]);
        pixels[k] += double(sums.placePixels[k]);
    }
}

void PlaceTotals::Add(const PlaceTotals& t) {
    for (int k = 0; k < 4; ++k) {
        for (int c = 0; c < 3; ++c) energy[c][k] += t.energy[c][k];
        pixels[k] += t.pixels[k];
    }
}

uint32_t RedPlace(const PlaceTotals& t) {
    double perPixel[3][4], mean[3] = {};
    for (int c = 0; c < 3; ++c) {
        for (int k = 0; k < 4; ++k) {
            perPixel[c][k] = t.pixels[k] > 0.0 ? t.energy[c][k] / t.pixels[k] : 0.0;
            mean[c] += perPixel[c][k] / 4.0;
        }
        // Keeps the scores from dividing by zero; the 0 returned looks the same as a found place
        // 0.
        if (mean[c] <= 0.0) return 0;
    }
    uint32_t best = 0;
    double bestScore = -1.0;
    for (uint32_t red = 0; red < 4; ++red) {
        const MosaicOrder o = OrderOf(red);
        // Green's two places are averaged to weigh as one channel, so energy spread evenly scores
        // 3 for every order. Orders 0 and 3 share green's places, as do 1 and 2, so red and blue
        // alone separate them.
        const double score = perPixel[kRed][o.red] / mean[kRed] + perPixel[kBlue][o.blue] / mean[kBlue] +
                             (perPixel[kGreen][o.green[0]] + perPixel[kGreen][o.green[1]]) / (2.0 * mean[kGreen]);
        if (score > bestScore) best = red, bestScore = score;
    }
    return best;
}

}  // namespace noise_reducer::mosaic
