// SPDX-License-Identifier: GPL-2.0-or-later
// The everyday test frame of the tool's and the plug-in's suites and of the
// real-host cases: a gentle gradient with faint noise, and noisy patches, so
// that at the usual thresholds pixels are replaced, mixed and kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/xorshift32.h"

namespace testsupport {

// width x height pixels, rows of 4 * width bytes; the fourth byte random.
// The same seed gives the same bytes on every machine and library.
inline std::vector<uint8_t> PatchFrame(uint32_t width, uint32_t height, uint32_t seed) {
    noise_reducer::Xorshift32 random(seed * 2654435761u + 1);
    std::vector<uint8_t> frame(4 * size_t(width) * height);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = &frame[4 * (size_t(y) * width + x)];
            const bool patch = (x / 8 + y / 8) % 3 == 0;
            for (int c = 0; c < 3; ++c) {
                const int base = int((x * 3 + y * 2 + uint32_t(c) * 40) % 200) + 20;
                const uint32_t r = random.Next();
                const int noise = patch ? int(r % 61) - 30 : int(r % 9) - 4;
                const int v = base + noise;
                p[c] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
            }
            p[3] = uint8_t(random.Next() >> 24);
        }
    }
    return frame;
}

}  // namespace testsupport
