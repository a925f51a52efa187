// SPDX-License-Identifier: GPL-2.0-or-later
// The noise-reduction core: filters one 32-bit frame, in place with the
// instance's three work buffers (ReduceNoise), in place with a few rows of
// the caller's scratch (ReduceNoiseFrameOnly), or from one frame or band of
// rows into another (ReduceNoiseFrameOnlyOutOfPlace); each has its portable
// reference here, and the reference's two steps. Integer arithmetic only;
// allocates nothing.
#pragma once

#include <cstdint>

#include "core/frame_view.h"

namespace noise_reducer {

// Fills blurBuffer, maxBuffer and minBuffer from the frame: the horizontal
// step, then the downward and the upward step. Leaves the frame unchanged and
// never reads what the buffers held before the call.
void FillNeighbourhoodBuffers(const FrameView& frame, const NoiseReducerInstance& instance);

// Replaces, mixes or keeps every frame pixel by its contrast, the largest
// per-channel spread between maxBuffer and minBuffer.
void BlendByContrast(const FrameView& frame, const NoiseReducerInstance& instance);

// The portable reference: FillNeighbourhoodBuffers then BlendByContrast.
// Every faster kernel must give exactly its bytes, in the frame and in the
// three buffers. Returns 0.
int32_t ReduceNoisePortable(const FrameView& frame, const NoiseReducerInstance& instance);

// Filters the frame in place with the best kernel for this CPU (see
// core/cpu_level.h). A frame of width or height 0 is left untouched. Returns 0.
int32_t ReduceNoise(const FrameView& frame, const NoiseReducerInstance& instance);

// The bytes of RowScratch that ReduceNoiseFrameOnly needs for frames of this
// width (3 * kScratchRowsPerBuffer * 4 * width); false when that does not fit
// in a size_t. Width 0 needs 0 bytes.
bool FrameOnlyScratchBytes(uint32_t width, size_t* bytes);

// Filters the frame in place like ReduceNoise with these thresholds, for
// callers that need only the filtered frame: the work rows live in the
// caller's small scratch instead of three full-frame buffers. Channels 0..2
// of every pixel come out exactly as ReduceNoisePortable gives them; the
// fourth byte of every pixel is kept, also where ReduceNoise would give a
// pixel replaced whole the blur buffer's fourth byte (which the core never
// writes outside the last column). Padding of the frame is neither read nor written,
// nor is any scratch byte past FrameOnlyScratchBytes(width). Allocates
// nothing. Returns 0; -1, touching nothing, when scratch.bytes is null or
// scratch.size is below FrameOnlyScratchBytes(width). A frame of width or
// height 0 is left untouched (0).
int32_t ReduceNoiseFrameOnly(const FrameView& frame, uint8_t lowThreshold, uint8_t highThreshold,
                             const RowScratch& scratch);

// The portable form of ReduceNoiseFrameOnly, the one the faster kernels are
// held to (and which is itself held to ReduceNoisePortable).
int32_t ReduceNoiseFrameOnlyPortable(const FrameView& frame, uint8_t lowThreshold, uint8_t highThreshold,
                                     const RowScratch& scratch);

// ReduceNoiseFrameOnly from one buffer to another: reads `in`, never writing
// it, and writes every pixel of `out` (the same bytes ReduceNoiseFrameOnly
// leaves in a copy of `in`, fourth bytes from `in`); each has its own pitch.
// in and out are the same frame (same pixels and pitch: then it works in
// place) or do not overlap at all. With edges, `in` is a band of rows of a
// larger frame and `out` gets the band's rows as that frame's filtering gives
// them: rowAbove and rowBelow are the input rows next to the band (read
// only; see BandEdges). Padding of either frame is neither read nor
// written, nor is any scratch byte past FrameOnlyScratchBytes(width).
// Allocates nothing. Returns 0; -1, touching nothing, when the two frames
// differ in width or height or the scratch is missing or short. Frames of
// width or height 0 are left untouched (0).
int32_t ReduceNoiseFrameOnlyOutOfPlace(const ConstFrameView& in, const FrameView& out, const BandEdges& edges,
                                       uint8_t lowThreshold, uint8_t highThreshold, const RowScratch& scratch);

// The portable form of ReduceNoiseFrameOnlyOutOfPlace; ReduceNoiseFrameOnlyPortable
// is this one with in and out the same frame and no edges.
int32_t ReduceNoiseFrameOnlyOutOfPlacePortable(const ConstFrameView& in, const FrameView& out, const BandEdges& edges,
                                               uint8_t lowThreshold, uint8_t highThreshold, const RowScratch& scratch);

// True when the scratch can serve a frame of this width (see above).
bool RowScratchFits(const RowScratch& scratch, uint32_t width);

}  // namespace noise_reducer
