// SPDX-License-Identifier: GPL-2.0-or-later
// Writes raw BGRA test frames to standard output for the real-host stage
// (tests/frei0r_hosts):
//   frei0r_test_frames WIDTH HEIGHT FRAMES SEED
// Frame k is testsupport::PatchFrame(WIDTH, HEIGHT, SEED + k).
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tests/support/patch_frame.h"

namespace {

bool ParseNumber(const char* text, unsigned long* value) {
    char* end = nullptr;
    *value = std::strtoul(text, &end, 10);
    return end != text && *end == '\0' && *value > 0 && *value <= 1u << 16;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned long width, height, frames, seed;
    if (argc != 5 || !ParseNumber(argv[1], &width) || !ParseNumber(argv[2], &height) ||
        !ParseNumber(argv[3], &frames) || !ParseNumber(argv[4], &seed)) {
        std::fprintf(stderr, "usage: frei0r_test_frames WIDTH HEIGHT FRAMES SEED (each 1 to 65536)\n");
        return 2;
    }
    for (unsigned long k = 0; k < frames; ++k) {
        const std::vector<uint8_t> frame =
            testsupport::PatchFrame(uint32_t(width), uint32_t(height), uint32_t(seed + k));
        if (std::fwrite(frame.data(), 1, frame.size(), stdout) != frame.size()) {
            std::perror("frei0r_test_frames: writing the frames");
            return 1;
        }
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
