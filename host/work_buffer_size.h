// SPDX-License-Identifier: GPL-2.0-or-later
// The size of each work buffer for a destination frame, or 0 when the frame
// cannot be streamed: width or height 0, a pitch below 4 x width (negative
// pitches included), or a pitch x height that does not fit sizeLimit (the
// largest value of the build's size_t). The product is formed in 64 bits, so
// on the 32-bit module a frame such as pitch 262144 x height 16384, whose
// 32-bit product would wrap to 0, is refused instead of getting blocks far too
// small for it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace noise_reducer {

constexpr size_t WorkBufferSize(uint32_t width, uint32_t height, int32_t pitch, uint64_t sizeLimit) {
    if (width == 0 || height == 0) return 0;
    if (int64_t(pitch) < 4 * int64_t(width)) return 0;
    // pitch >= 4 here; both factors are below 2^32, so the product fits.
    const uint64_t size = uint64_t(pitch) * uint64_t(height);
    if (size > sizeLimit || size > uint64_t(SIZE_MAX)) return 0;
    return size_t(size);
}

}  // namespace noise_reducer
