// The instruction-set kernels behind ReduceNoise. Each gives exactly the bytes
// of ReduceNoisePortable, in the frame and in the three buffers. Call one only
// when the CPU has its instructions (see core/cpu_level.h).
#pragma once

#include <cstdint>

#include "core/frame_view.h"

namespace noise_reducer {

// x86 with SSE2 (4 pixels per register).
int32_t ReduceNoiseSse2(const FrameView& frame, const NoiseReducerInstance& instance);

// x86 with AVX2 and the operating system's support for its registers
// (8 pixels per register).
int32_t ReduceNoiseAvx2(const FrameView& frame, const NoiseReducerInstance& instance);

// ReduceNoiseFrameOnly with SSE2 and with AVX2 (same conditions as above):
// the same frame bytes as ReduceNoiseFrameOnlyPortable but for the fourth
// bytes that entry leaves unspecified.
int32_t ReduceNoiseFrameOnlySse2(const FrameView& frame, uint8_t lowThreshold, uint8_t highThreshold,
                                 const RowScratch& scratch);
int32_t ReduceNoiseFrameOnlyAvx2(const FrameView& frame, uint8_t lowThreshold, uint8_t highThreshold,
                                 const RowScratch& scratch);

}  // namespace noise_reducer
