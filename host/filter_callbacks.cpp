// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/filter_callbacks.h"

#include "core/noise_reducer.h"
#include "host/platform/block_memory.h"
#include "host/work_buffer_size.h"

namespace noise_reducer {

namespace {

// The activation is const but the record behind its untyped pointer is not, so StartProc and
// EndProc can change the instance through it. Nothing here tests for null.
NoiseReducerInstance& InstanceOf(const FilterActivation* activation) {
    return *static_cast<NoiseReducerInstance*>(activation->instanceData);
}

// Blur, max, min, in that order; a null field holds no block.
void ReleaseWorkBuffers(NoiseReducerInstance& instance) {
    // Takes the fields' addresses, not their values, so the loop can null the instance's own
    // pointers; a second release then frees nothing twice.
    uint8_t** fields[] = {&instance.blurBuffer, &instance.maxBuffer, &instance.minBuffer};
    for (uint8_t** field : fields) {
        if (*field != nullptr) {
            FreeBlock(*field);
            *field = nullptr;
        }
    }
}

}  // namespace

int32_t HOST_CALL ParamProc(const FilterActivation* activation) noexcept {
    FrameBitmap& destination = *activation->destination;
    const FrameBitmap& source = *activation->source;
    // Only the row layout is copied; StartProc later sizes the buffers from this pitch.
    destination.offset = source.offset;
    destination.modulo = source.modulo;
    destination.pitch = source.pitch;
    return 0;
}

int32_t HOST_CALL StartProc(const FilterActivation* activation) noexcept {
    NoiseReducerInstance& instance = InstanceOf(activation);
    const FrameBitmap& destination = *activation->destination;
    if (destination.depth != 32) return 1;
    const size_t size = WorkBufferSize(destination.width, destination.height, destination.pitch, SIZE_MAX);
    // Zero means refusal. A usable 640x480 frame with pitch 2560 needs 2560 x 480 = 1,228,800
    // bytes per buffer.
    if (size == 0) return 1;

    // Comes after both checks, so a refused start keeps earlier blocks, and before allocation, so
    // no old pointer is overwritten while held.
    ReleaseWorkBuffers(instance);
    uint8_t** fields[] = {&instance.blurBuffer, &instance.maxBuffer, &instance.minBuffer};
    for (uint8_t** field : fields) {
        *field = static_cast<uint8_t*>(AllocateBlock(size));
        if (*field == nullptr) return 1;
    }
    return 0;
}

int32_t HOST_CALL RunProc(const FilterActivation* activation) noexcept {
    const NoiseReducerInstance& instance = InstanceOf(activation);
    const FrameBitmap& destination = *activation->destination;
    // Rebuilt on every call, so pixelData may differ between frames.
    const FrameView frame{static_cast<uint8_t*>(destination.pixelData), destination.width, destination.height,
                          destination.pitch};
    return ReduceNoise(frame, instance);
}

int32_t HOST_CALL EndProc(const FilterActivation* activation) noexcept {
    ReleaseWorkBuffers(InstanceOf(activation));
    return 0;
}

}  // namespace noise_reducer
