// The noise-reduction core: filters one 32-bit frame in place with the
// instance's three work buffers. Integer arithmetic only; allocates nothing.
#pragma once

#include <cstdint>

#include "core/frame_view.h"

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
