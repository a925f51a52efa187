// SPDX-License-Identifier: GPL-2.0-or-later
// What a demosaic leaves in a frame's tiles, for the noise estimate
// (core/noise_estimate.cpp): the pattern of its 2 x 2 mosaic, and its noise
// read at each channel's own places of the mosaic.
//
// A bilinear demosaic keeps each channel's measured value at the channel's
// own places of the mosaic (red at one, blue at the one diagonal to it,
// green at the other two) and averages 2 or 4 of them elsewhere. There the
// wide stencil, whose taps are two pixels apart and so on places of the
// same kind, reads the sensor's own noise: white, with the stencil's gain.
// The noise present is that raw variance where measured and a half or a
// quarter of it where averaged: 9/16 of it for red and blue over the four
// places, 5/8 for green. Per tile the raw variances at the own places give
// the noise present (pooled over the channels).
#pragma once

#include <cstdint>

#include "core/noise_tile_sums.h"

namespace noise_reducer::mosaic {

// A demosaic's pattern in one tile: per channel, the share of its near
// energy at places 0 and 3 of the 2 x 2 mosaic less the share at places 1
// and 2, for red and blue less that for green. The mosaic puts green on one
// diagonal and red and blue on the other, so the pattern has one sign
// through the frame (which one depends on the mosaic's order), where noise
// of any other kind gives about 0 and texture a sign that changes from tile
// to tile.
double MosaicContrast(const NoiseTileSums& sums);

// The places of the 2 x 2 mosaic (index 2 * (x % 2) + y % 2, as
// NoiseTileSums has them) for one order: red at place redPlace, blue at
// 3 - redPlace (the diagonal), green at the other two.
struct MosaicOrder {
    uint32_t red, blue, green[2];
};
MosaicOrder OrderOf(uint32_t redPlace);

// One tile's reading at a demosaic's own places for one order (the noise
// present, pooled over the channels), and their kurtosis; both 0 where a
// place has no pixel or no energy.
void OwnReading(const NoiseTileSums& sums, const MosaicOrder& o, float* reading, float* kurtosis);

// The wide residuals' energy and pixels per channel and place, summed over
// tiles: which place is red's.
struct PlaceTotals {
    double energy[3][4];
    double pixels[4];
    void Add(const NoiseTileSums& sums);
    void Add(const PlaceTotals& t);
};

// The order whose own places hold the most of each channel's wide energy
// (per pixel, against the channel's mean over the places); the first such
// when two tie.
uint32_t RedPlace(const PlaceTotals& t);

}  // namespace noise_reducer::mosaic
