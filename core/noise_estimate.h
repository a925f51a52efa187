// SPDX-License-Identifier: GPL-2.0-or-later
// How much noise a frame carries: the standard deviation of noise that is
// independent from pixel to pixel and from channel to channel, on the 0..255
// scale of a channel. Deterministic (the same frame gives the same estimate on
// every CPU and at every level), allocation-free (the caller gives the
// scratch), no I/O; the cost is bounded whatever the frame's size.
//
// The method. Each channel's high-pass residual is the 3 by 3 Laplacian-type
// stencil [1 -2 1; -2 4 -2; 1 -2 1], which cancels flat areas and linear
// gradients and multiplies the variance of white noise by 36. The frame is cut
// into tiles of kNoiseTileSize pixels square, and in each tile the three
// channels' residuals give a 3 by 3 covariance. Texture and edges move the
// three channels together (one colour, brighter or darker), so within a tile
// they add a covariance of rank one, or close to it; noise that is independent
// per channel adds the same variance to every direction. The smallest
// eigenvalue of the covariance is therefore the noise and hardly the
// texture. The estimate is the median over the tiles (robust to the tiles
// that break the rule: edges between two colours, coloured texture), scaled
// so that it is unbiased on pure noise. A pixel with a channel at 0 or 255 is
// left out: clipped values carry no noise. Per channel, the same covariance
// read as one shared texture plus noise of each channel's own strength (a
// one-factor model) gives each channel's variance.
//
// Where it is wrong: noise that moves all three channels together (noise of
// a grey picture, luma-only film grain) looks like texture and is read as
// little noise; texture whose colour changes from pixel to pixel reads as
// noise; a frame that is clipped almost everywhere has little left to
// measure, and the tiles that remain read low.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/frame_view.h"

namespace noise_reducer {

// Tiles are kNoiseTileSize pixels square. The tiles looked at lie on a
// regular lattice: at most kNoiseTileBudget of them and at most one in
// kNoiseTileShare, but all of them up to kNoiseTileFloor. So the cost stays
// a small share of one pass over the frame and stops growing past a size.
constexpr uint32_t kNoiseTileSize = 16;
constexpr uint32_t kNoiseTileBudget = 512;
constexpr uint32_t kNoiseTileShare = 8;
constexpr uint32_t kNoiseTileFloor = 64;

struct NoiseEstimate {
    float sigma;            // the noise's standard deviation, 0 when nothing could be measured
    float channelSigma[3];  // per channel 0, 1, 2 (blue, green, red in the host's format)
    uint32_t tilesUsed;     // tiles the estimate rests on; 0 when the frame had none to offer
    uint32_t tilesSampled;  // tiles looked at
};

// The caller's work space for EstimateNoise: kNoiseEstimateScratchValues
// floats, any content; one block serves one call at a time.
struct NoiseEstimateScratch {
    float* values;
    size_t count;
};
constexpr size_t kNoiseEstimateScratchValues = 4 * size_t(kNoiseTileBudget);

// Estimates the frame's noise into *estimate. Reads channels 0..2 of the
// frame's pixels only (no padding, no fourth byte) and writes nothing but
// the scratch and *estimate. A frame narrower or lower than 3 pixels has no
// tile: sigma 0, tilesUsed 0. Returns 0; -1, touching nothing, when estimate
// or scratch.values is null or scratch.count is below
// kNoiseEstimateScratchValues.
int32_t EstimateNoise(const ConstFrameView& frame, const NoiseEstimateScratch& scratch, NoiseEstimate* estimate);

// The sums one tile contributes, over its pixels that are not clipped: the
// residuals' products per pair of channels (00, 11, 22, 01, 02, 12) and the
// number of pixels. Exact integers, so any form that computes them gives the
// same estimate.
struct NoiseTileSums {
    int64_t products[6];
    uint32_t pixels;
};

// The tile of tileWidth by tileHeight pixels at (x0, y0); the tile and a
// border of one pixel around it lie inside the frame.
void NoiseTileSumsPortable(const ConstFrameView& frame, uint32_t x0, uint32_t y0, uint32_t tileWidth,
                           uint32_t tileHeight, NoiseTileSums* sums);

}  // namespace noise_reducer
