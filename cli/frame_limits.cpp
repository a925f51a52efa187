#include "cli/frame_limits.h"

#include <unistd.h>

#include <algorithm>

namespace noise_reducer::cli {

bool FrameFits(uint32_t width, uint32_t height, uint64_t maxFrameBytes) {
    if (width == 0 || height == 0) return false;
    const uint64_t rowBytes = 4 * uint64_t(width);
    if (rowBytes > 0x7FFFFFFFu) return false;
    return uint64_t(height) <= maxFrameBytes / rowBytes;
}

bool FrameBytes(uint32_t width, uint32_t height, uint64_t maxFrameBytes, uint64_t* bytes, std::string* error) {
    if (FrameFits(width, height, maxFrameBytes)) {
        *bytes = 4 * uint64_t(width) * height;
        return true;
    }
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    if (width == 0 || height == 0) {
        *error = "a " + size + " frame has no pixels";
    } else if (4 * uint64_t(width) > 0x7FFFFFFFu) {
        *error = "a frame " + std::to_string(width) + " pixels wide is too wide (at most 536870911)";
    } else {
        // 4 * width <= 2^31 and height < 2^32, so the product fits in 64 bits.
        const std::string needText = std::to_string(4 * uint64_t(width) * height);
        *error = "a " + size + " frame needs " + needText + " bytes, more than the limit of " +
                 std::to_string(maxFrameBytes) + " bytes";
    }
    return false;
}

uint64_t MaxFrameBytesForThisMachine() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return kDefaultMaxFrameBytes;
    const uint64_t physical = uint64_t(pages) * uint64_t(pageSize);
    return std::min(kDefaultMaxFrameBytes, physical / 5);
}

}  // namespace noise_reducer::cli
