// SPDX-License-Identifier: GPL-2.0-or-later
// The first frames of a raw stream, as --auto and --estimate measure them:
// read (a regular file in pieces by up to the run's thread count at once,
// each frame measured by the thread that reads its last piece; anything
// else in order, then measured one thread a frame). The frames stay in the
// memory they were read into and the stream takes them over from there
// (RawStreamOptions::leadIn), so that they are neither read twice nor held
// twice. The estimates are combined in frame order: the same thresholds
// for every thread count.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/auto_thresholds.h"
#include "cli/frame_memory.h"
#include "cli/platform_io.h"

namespace noise_reducer::cli {

struct FirstFrames {
    std::vector<FrameBlock> frames;     // the whole frames read, in stream order
    FrameRead end = FrameRead::kFrame;  // how reading stopped, if it stopped among them
    size_t got = 0;                     // kTruncated: the bytes of the frame cut short
    int systemError = 0;                // kError
    AutoThresholds found;               // of the whole frames (none: sigma 0, pair 0/0)
};

// Reads and measures the first AutoFrameCount(frameBytes) frames of `in`,
// width x height pixels each, with up to `threads` threads. The input is
// left where a reader in order would have left it after them, so that the
// stream reads on from the frame after. False with *error (naming
// inputName) when memory for the frames cannot be had; nothing is read then.
bool ReadFirstFrames(FILE* in, const std::string& inputName, uint32_t width, uint32_t height, uint64_t frameBytes,
                     unsigned threads, FirstFrames* first, std::string* error);

}  // namespace noise_reducer::cli
