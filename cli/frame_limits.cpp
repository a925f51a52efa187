// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/frame_limits.h"

#include <algorithm>

#include "cli/frame_filter.h"
#include "cli/platform_io.h"

namespace noise_reducer::cli {

namespace {

// Bytes of a frame that fits the pitch and the limit on its own, and of the
// work memory that filters it; the latter UINT64_MAX when it cannot be had.
struct FrameMemory {
    uint64_t frame = 0;
    uint64_t work = 0;
};

FrameMemory MemoryOf(uint32_t width, uint32_t height) {
    return FrameMemory{4 * uint64_t(width) * height, FrameFilter::BytesFor(width, height)};
}

bool FrameAloneFits(uint32_t width, uint32_t height, uint64_t maxFrameBytes) {
    if (width == 0 || height == 0) return false;
    const uint64_t rowBytes = 4 * uint64_t(width);
    if (rowBytes > 0x7FFFFFFFu) return false;
    return uint64_t(height) <= maxFrameBytes / rowBytes;
}

}  // namespace

bool FrameFits(uint32_t width, uint32_t height, uint64_t maxFrameBytes) {
    if (!FrameAloneFits(width, height, maxFrameBytes)) return false;
    const FrameMemory m = MemoryOf(width, height);
    return m.work <= maxFrameBytes - m.frame;
}

bool FrameBytes(uint32_t width, uint32_t height, uint64_t maxFrameBytes, uint64_t* bytes, std::string* error) {
    if (FrameFits(width, height, maxFrameBytes)) {
        *bytes = 4 * uint64_t(width) * height;
        return true;
    }
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const std::string limit = std::to_string(maxFrameBytes);
    if (width == 0 || height == 0) {
        *error = "a " + size + " frame has no pixels";
    } else if (4 * uint64_t(width) > 0x7FFFFFFFu) {
        *error = "a frame " + std::to_string(width) + " pixels wide is too wide (at most 536870911)";
    } else if (!FrameAloneFits(width, height, maxFrameBytes)) {
        // 4 * width <= 2^31 and height < 2^32, so the product fits in 64 bits.
        const std::string needText = std::to_string(4 * uint64_t(width) * height);
        *error = "a " + size + " frame needs " + needText + " bytes, more than the limit of " + limit + " bytes";
    } else {
        const FrameMemory m = MemoryOf(width, height);
        if (m.work == UINT64_MAX) {
            *error = "a " + size + " frame needs more work memory than this machine can address";
        } else {
            // Both parts are below 2^63 here: the frame within the limit, the
            // work memory a few rows of at most 2^31 bytes.
            *error = "a " + size + " frame needs " + std::to_string(m.frame) + " bytes and its work memory " +
                     std::to_string(m.work) + " more, " + std::to_string(m.frame + m.work) +
                     " in all, more than the limit of " + limit + " bytes";
        }
    }
    return false;
}

uint64_t MaxFrameBytesForThisMachine() {
    const uint64_t physical = PhysicalMemoryBytes();
    if (physical == 0) return kDefaultMaxFrameBytes;
    return std::min(kDefaultMaxFrameBytes, physical / 5);
}

}  // namespace noise_reducer::cli
