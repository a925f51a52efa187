// SPDX-License-Identifier: GPL-2.0-or-later
// The sums of one tile of a frame that the noise estimate
// (core/noise_estimate.h) reads: the residuals of two high-pass stencils
// per channel and their products, powers and patterns.
#pragma once

#include <cstdint>

#include "core/frame_view.h"

namespace noise_reducer {

// Tiles are kNoiseTileSize pixels square, with a border of kNoiseTileBorder
// pixels that the wide stencil reads.
constexpr uint32_t kNoiseTileSize = 16;
constexpr uint32_t kNoiseTileBorder = 2;

// White noise of variance v gives either stencil's residual the variance
// kNoiseStencilGain * v.
constexpr double kNoiseStencilGain = 36.0;

// The sums one tile contributes, over its pixels that are not clipped: the
// residuals' products per pair of channels (00, 11, 22, 01, 02, 12) for the
// stencil (nearProducts) and for the wide stencil (wideProducts), the fourth
// powers of the near residuals' sum over the three channels (the shared
// residual), the second and fourth powers of the shared residual's sums
// over the tile's blocks of 2 x 2 pixels (from its top left corner), the
// shared residual's squares on the columns and the rows either side of the
// lines of the frame's 8 x 8 grid (gridShared: a pixel on both counts
// twice), the wide residuals' energy off grey, 3 (b^2 + g^2 + r^2) -
// (b + g + r)^2, on the columns and the rows where the wide stencil reaches
// across a line of that grid, two either side (gridColour: a pixel on both
// counts twice), each channel's near residual's squares at the four places of the
// tile's 2 x 2 mosaic (placeEnergy, index 2 * (x % 2) + y % 2 from the
// tile's corner), each channel's wide residual's squares (wideEnergy) and
// fourth powers (wideFourth) at the four places, the pixels at each place
// (placePixels), and the number of pixels. The products and squares are
// exact integers; the powers are summed in float in the order of
// NoiseTileSumsPortable (per column down the rows, then the columns left to
// right; the places' fourth powers per column down the rows of one parity,
// then the columns left to right, the even rows' before the odd rows'),
// which any other form must keep.
struct NoiseTileSums {
    int64_t nearProducts[6];
    int64_t wideProducts[6];
    int64_t gridShared;
    int64_t gridColour;
    int64_t placeEnergy[3][4];
    int64_t wideEnergy[3][4];
    double wideFourth[3][4];
    uint32_t placePixels[4];
    double sharedFourth;
    double blockSecond;
    double blockFourth;
    uint32_t pixels;
};

// The tile of tileWidth by tileHeight pixels at (x0, y0); the tile and a
// border of kNoiseTileBorder pixels around it lie inside the frame.
void NoiseTileSumsPortable(const ConstFrameView& frame, uint32_t x0, uint32_t y0, uint32_t tileWidth,
                           uint32_t tileHeight, NoiseTileSums* sums);

}  // namespace noise_reducer
