// SPDX-License-Identifier: GPL-2.0-or-later
#include "tools/frame_reference.h"

#include <cstring>
#include <vector>

#include "core/noise_reducer.h"

namespace noise_reducer {

void FilterLikeTheTool(uint8_t* frame, uint32_t width, uint32_t height, uint8_t low, uint8_t high, bool bottomUp) {
    // Widened before the multiplication, so that a large width does not wrap in 32 bits.
    const size_t rowBytes = 4 * size_t(width);
    // Row y of the copy is the row the core sees as row y.
    auto source = [&](uint32_t y) { return frame + (bottomUp ? height - 1 - y : y) * rowBytes; };
    std::vector<uint8_t> work(rowBytes * height);
    for (uint32_t y = 0; y < height; ++y) std::memcpy(&work[y * rowBytes], source(y), rowBytes);
    std::vector<uint8_t> blur(work.size()), max(work.size()), min(work.size());
    ReduceNoisePortable(FrameView{work.data(), width, height, int32_t(rowBytes)},
                        NoiseReducerInstance{blur.data(), max.data(), min.data(), low, high});
    // source() maps the rows back just as it mapped them in: with bottomUp and height 3, row 0 of
    // the copy returns to row 2 of the frame.
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* out = source(y);
        for (size_t b = 0; b < rowBytes; ++b) {
            // Whatever the core leaves in a pixel's fourth byte stays in the copy.
            if (b % 4 != 3) out[b] = work[y * rowBytes + b];
        }
    }
}

}  // namespace noise_reducer
