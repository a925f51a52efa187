// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/frei0r/test_frames.h"

#include "tools/frame_reference.h"

namespace frei0rtest {

// Filters a copy in place, so the caller's frame stays unchanged for comparison.
std::vector<uint8_t> ToolResult(const std::vector<uint8_t>& frame, uint32_t width, uint32_t height, uint8_t low,
                                uint8_t high) {
    std::vector<uint8_t> result(frame);
    // Takes no pitch, so the frame's rows must follow each other without padding.
    noise_reducer::FilterLikeTheTool(result.data(), width, height, low, high, false);
    return result;
}

}  // namespace frei0rtest
