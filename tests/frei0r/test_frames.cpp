// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/frei0r/test_frames.h"

#include <cstddef>

#include "tools/frame_reference.h"

namespace frei0rtest {
namespace {

// A small generator of our own, so that frames do not depend on the
// standard library's distributions.
uint32_t NextRandom(uint32_t* state) {
    uint32_t x = *state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return *state = x;
}

}  // namespace

std::vector<uint8_t> TestFrame(uint32_t width, uint32_t height, uint32_t seed) {
    uint32_t state = seed * 2654435761u + 1;
    std::vector<uint8_t> frame(4 * size_t(width) * height);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = &frame[4 * (size_t(y) * width + x)];
            const bool patch = (x / 8 + y / 8) % 3 == 0;
            for (int c = 0; c < 3; ++c) {
                const int base = int((x * 3 + y * 2 + uint32_t(c) * 40) % 200) + 20;
                const uint32_t r = NextRandom(&state);
                const int noise = patch ? int(r % 61) - 30 : int(r % 9) - 4;
                const int v = base + noise;
                p[c] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
            }
            p[3] = uint8_t(NextRandom(&state) >> 24);
        }
    }
    return frame;
}

std::vector<uint8_t> ToolResult(const std::vector<uint8_t>& frame, uint32_t width, uint32_t height, uint8_t low,
                                uint8_t high) {
    std::vector<uint8_t> result(frame);
    noise_reducer::FilterLikeTheTool(result.data(), width, height, low, high, false);
    return result;
}

}  // namespace frei0rtest
