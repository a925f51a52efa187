// SPDX-License-Identifier: GPL-2.0-or-later
// The first frames of a raw stream, as --auto and --estimate measure them.
// A regular file's are measured where they lie, through a read-only mapping
// of the file: the estimate looks at a bounded lattice of tiles, so only
// those pages are touched, nothing is copied or held, and the stream reads
// the file from its start as it would without --auto. Anything else (or a
// file that cannot be mapped, or one shortened while it is measured) is
// read: a pipe in order, a file in pieces by up to the run's thread count at
// once; those frames stay in the memory they were read into and the stream
// takes them over from there (RawStreamOptions::leadIn), so that they are
// neither read twice nor held twice. The estimates are combined in frame
// order: the same thresholds for every thread count and way of reading.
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
    uint64_t count = 0;  // whole frames measured
    // Read from the input, which reads on after them: the whole frames, in
    // stream order, and how reading stopped, for the stream to start with.
    // False where the frames were measured in the file, which is left where
    // it was (frames empty).
    bool taken = false;
    std::vector<FrameBlock> frames;
    FrameRead end = FrameRead::kFrame;  // how reading stopped (or the file ends), if among them
    size_t got = 0;                     // kTruncated: the bytes of the frame cut short
    int systemError = 0;                // kError
    AutoThresholds found;               // of the whole frames (none: sigma 0, pair 0/0)
};

// Measures the first AutoFrameCount(frameBytes) frames of `in`, width x
// height pixels each, with up to `threads` threads. Frames taken are left
// behind by the input, as a reader in order would have left it after them.
// False with *error (naming inputName) when memory for the frames cannot be
// had; nothing is read then. mapFiles false reads a regular file too.
bool ReadFirstFrames(FILE* in, const std::string& inputName, uint32_t width, uint32_t height, uint64_t frameBytes,
                     unsigned threads, FirstFrames* first, std::string* error, bool mapFiles = true);

}  // namespace noise_reducer::cli
