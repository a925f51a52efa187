// SPDX-License-Identifier: GPL-2.0-or-later
// The four callbacks that carry a stream of frames to the core: ParamProc
// settles in-place output, StartProc allocates the instance's three work
// buffers, RunProc filters one frame, EndProc releases the buffers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/frame_view.h"
#include "host/host_records.h"

namespace noise_reducer {

// The host allocates the instance record with the size the definition gives,
// so its layout is part of the interface: three address slots, then the two
// threshold bytes.
static_assert(offsetof(NoiseReducerInstance, maxBuffer) == 1 * kSlotSize, "maxBuffer is slot 1");
static_assert(offsetof(NoiseReducerInstance, minBuffer) == 2 * kSlotSize, "minBuffer is slot 2");
static_assert(offsetof(NoiseReducerInstance, lowThreshold) == 3 * kSlotSize, "lowThreshold follows the buffers");
static_assert(offsetof(NoiseReducerInstance, highThreshold) == 3 * kSlotSize + 1, "highThreshold follows it");
static_assert(kSlotSize != 4 || sizeof(NoiseReducerInstance) == 16, "NoiseReducerInstance is 16 bytes on 32-bit");

// Gives the destination the source's offset, modulo and pitch, so the host
// hands RunProc the frame in the destination (filter in place). Returns 0.
int32_t HOST_CALL ParamProc(const FilterActivation* activation) noexcept;

// Allocates blurBuffer, maxBuffer and minBuffer, pitch x height bytes each,
// and returns 0. Returns 1 without allocating or changing the instance when
// the destination is not 32 bits per pixel or its geometry is unusable (see
// WorkBufferSize). Blocks still held from an earlier start are released
// first. When an allocation fails it returns 1 at once: the blocks allocated
// before stay in the instance, the failed field is null, later ones are left
// null; EndProc releases what is held.
int32_t HOST_CALL StartProc(const FilterActivation* activation) noexcept;

// Filters the destination frame in place with the instance's buffers and
// thresholds. Checks nothing and allocates nothing; only valid after a
// StartProc that returned 0, with the geometry it saw. Returns 0.
int32_t HOST_CALL RunProc(const FilterActivation* activation) noexcept;

// Releases every block that is held and sets the three fields to null.
// Returns 0.
int32_t HOST_CALL EndProc(const FilterActivation* activation) noexcept;

}  // namespace noise_reducer
