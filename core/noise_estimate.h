// SPDX-License-Identifier: GPL-2.0-or-later
// How much noise a frame carries: the standard deviation of the noise
// present per pixel, pooled over the three colour channels, on the 0..255
// scale of a channel (the scale of settings/noise_rule.h). Deterministic (the
// same frame gives the same estimate on every CPU and at every level),
// allocation-free (the caller gives the scratch), no I/O; the cost is
// bounded whatever the frame's size.
//
// The method, in short (docs/noise-estimate.md has the derivation and the
// measurements). Per tile of kNoiseTileSize pixels square, two high-pass
// residuals per channel: the 3 by 3 stencil [1 -2 1] x [1 -2 1] and the same
// stencil with its taps two pixels apart, which sees the lower frequencies
// that demosaicing and compression leave; each gives the channels' 3 by 3
// covariance. In the basis of grey (R = G = B) and the two colour directions
// a covariance splits into a shared part (noise that moves the three
// channels together: film grain, the luma of video) and a colour part, and
// one texture of one colour, brighter and darker (rank one), is taken out of
// both. The tiles are read at their flattest fifth. What remains of grey
// texture (texture of the same colour as grain) is told from noise by its
// tails: the residuals of noise are Gaussian, those of texture heavier
// tailed, so the kurtosis of the shared residual in the flatter tiles sets a
// share of the shared part aside as texture. Two patterns texture does not
// make are read too: a block codec's 8 x 8 grid (its noise is as
// heavy-tailed as texture), which eases the guard, and a demosaic's 2 x 2
// mosaic, which reads the tiles higher up and the wide stencil more. A codec
// that keeps strong noise in its luma shows its grid in the chroma alone
// (coded at half resolution in blocks, quantized harder): that eases the
// guard too, where the shared residual is as strong in the near stencil as
// in the wide one (noise is white, texture low-pass) and not as
// heavy-tailed as sparse specks; and the luma's grid eases it only where
// that residual is not far stronger in the wide stencil (as what a codec
// makes of texture is), the wide stencil's part only where it is stronger
// there still less. A codec that quantized the chroma away (JPEG at high
// quality, H.264's B frames) leaves white grey noise a little heavier-tailed
// than the guard allows and no colour noise at all: there the guard allows
// more. Where the luma's grid eases the guard and the residual keeps its
// colour, the codec kept a camera's strong noise, weakest in the flattest
// tiles: the tiles are read higher up. Where the mosaic shows, each
// channel's wide residual at its own places of the mosaic (where a bilinear
// demosaic kept the sensor's measured values) reads the sensor's noise, and
// from it the noise present; a guard of its own on those residuals'
// kurtosis tells it from texture, and what it keeps lifts the reading.
// Pixels with a channel at 0 or 255 are left out: clipped values carry no
// noise.
//
// Where it is wrong: a camera's noise after a codec still reads low (an eighth
// to a quarter of the error present, most of which the codec made and the
// filter cannot take out), and a frame whose codec grid was moved by cropping
// or scaling reads as before, as almost none; white noise kept by a codec reads
// at 0.8 to 0.95 of what is present in I frames but lower in B and P frames,
// whose noise is smoothed by the motion search (no longer white), some as
// almost none, and not at all on grey texture throughout; a camera's noise
// reads at 0.8 to 1.3 of what is present where the mosaic's guard keeps it (up
// to 1.8 at light noise), but as before (as low as 0.1 to 0.4) on a detailed
// picture or texture throughout, which the guard cannot tell from it, and at
// 0.4 when its mosaic no longer shows (another demosaic, a scaled frame); a
// picture decoded from JPEG or H.264 without noise reads its block error as
// light noise, and moderate noise through JPEG at quality 75 can read as
// little; a frame of grey texture throughout with light grain reads the grain
// low; a sparse picture (a star field) at light noise reads a little high.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/frame_view.h"
#include "core/noise_tile_sums.h"

namespace noise_reducer {

// Tiles (core/noise_tile_sums.h) are kNoiseTileSize pixels square. The
// tiles looked at lie on a regular lattice: at most kNoiseTileBudget of them
// and at most one in kNoiseTileShare, but all of them up to kNoiseTileFloor.
// So the cost stays a small share of one pass over the frame and stops
// growing past a size.
constexpr uint32_t kNoiseTileBudget = 192;
constexpr uint32_t kNoiseTileShare = 8;
constexpr uint32_t kNoiseTileFloor = 128;

struct NoiseEstimate {
    float sigma;            // the noise's standard deviation, 0 when nothing could be measured
    float sharedSigma;      // of it, the part the same in R, G and B (grain, the luma of video)
    float colourSigma;      // of it, the part that differs between the channels
    float textureShare;     // 0..1: the share of the shared reading set aside as texture
    uint32_t tilesUsed;     // tiles the estimate rests on; 0 when the frame had none to offer
    uint32_t tilesSampled;  // tiles looked at
};

// The caller's work space for EstimateNoise: kNoiseEstimateScratchValues
// floats, any content; one block serves one call at a time.
struct NoiseEstimateScratch {
    float* values;
    size_t count;
};
constexpr size_t kNoiseEstimateScratchValues = 22 * size_t(kNoiseTileBudget);

// Estimates the frame's noise into *estimate. Reads channels 0..2 of the
// frame's pixels only (no padding, no fourth byte) and writes nothing but
// the scratch and *estimate. A frame narrower or lower than
// 2 * kNoiseTileBorder + 1 pixels has no tile: sigma 0, tilesUsed 0. Returns
// 0; -1, touching nothing, when estimate or scratch.values is null or
// scratch.count is below kNoiseEstimateScratchValues.
int32_t EstimateNoise(const ConstFrameView& frame, const NoiseEstimateScratch& scratch, NoiseEstimate* estimate);

}  // namespace noise_reducer
