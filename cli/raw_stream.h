// SPDX-License-Identifier: GPL-2.0-or-later
// Streams of raw 32-bit BGRA frames (what `ffmpeg -f rawvideo -pix_fmt bgra`
// reads and writes): W x H x 4 bytes a frame, top row first, no padding.
// Frames are filtered one by one, or several at once by worker threads that
// start as the stream needs them, and written in input order, each as soon
// as it and those before it are done.
// Nothing here prints, exits or throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "cli/raw_run.h"

namespace noise_reducer::cli {

// Checks a width x height frame, as --size gives it, against the frame
// limits: true with *frameBytes set, or false with *error saying why in one
// line ("--size WxH: ..."), a usage error (status 2).
bool CheckRawFrame(uint32_t width, uint32_t height, uint64_t maxFrameBytes, uint64_t* frameBytes, std::string* error);

// Filters every frame of `in` into `out` until the end of `in`, for frames of
// frameBytes bytes as CheckRawFrame gave them for options.width x options.height. The end
// on a frame boundary is success, an empty input included. A stream that
// ends inside a frame, a read or a write error stops the run with status 1
// after every complete frame before it has been written; the message names
// the frame and the byte counts. Frames are read straight into the memory
// they are filtered in and written straight from it (see cli/platform_io.h).
void RunRawStream(FILE* in, FILE* out, const RawStreamOptions& options, uint64_t frameBytes, RawStreamResult* result);

// CheckRawFrame with options.maxFrameBytes, then RunRawStream: a frame too large is
// refused with status 2 before anything is read.
void ProcessRawStream(FILE* in, FILE* out, const RawStreamOptions& options, RawStreamResult* result);

// How many workers a run may start for frames of frameBytes bytes: as many
// as ThreadCount(options.filter), but fewer for big frames, so that the
// frames in flight and the workers' buffers stay within options.memoryBudget
// (each worker costs its FrameFilter and kSlotsPerWorker frames). Never
// fewer than one, however small the budget.
unsigned RawWorkerCount(const RawStreamOptions& options, uint64_t frameBytes);

}  // namespace noise_reducer::cli
