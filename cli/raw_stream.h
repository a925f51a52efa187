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

#include "cli/filter_settings.h"
#include "cli/frame_limits.h"
#include "cli/posix_io.h"

namespace noise_reducer::cli {

// Memory the frames in flight and the workers' buffers may take together;
// with bigger frames fewer workers run (never fewer than one).
constexpr uint64_t kDefaultRawMemoryBudget = uint64_t(2) << 30;

// Frames in flight per worker: one being filtered and one read ahead or
// waiting to be written.
constexpr unsigned kSlotsPerWorker = 2;

// The filter settings (threads: the most workers) and the stream's own.
struct RawStreamOptions : FilterSettings {
    uint32_t width = 0;
    uint32_t height = 0;
    uint64_t maxFrameBytes = kDefaultMaxFrameBytes;
    uint64_t memoryBudget = kDefaultRawMemoryBudget;
    std::string inputName = "stdin";  // for messages
    std::string outputName = "stdout";
    // Called after every frame written, with the count so far, from whichever
    // thread wrote it.
    void (*progress)(void* context, uint64_t framesWritten) = nullptr;
    void* progressContext = nullptr;
    // Frames already read from the input (--auto measured them on a stream
    // that cannot be read twice): leadInFrames whole frames back to back at
    // leadIn. The stream starts with them and reads on from the input, unless
    // reading stopped among them: then leadInEnd says how (kEnd, kTruncated
    // after leadInGot bytes, kError with leadInError), as if the stream had
    // stopped there. A stream with a lead-in is read in order.
    const uint8_t* leadIn = nullptr;
    uint64_t leadInFrames = 0;
    FrameRead leadInEnd = FrameRead::kFrame;
    size_t leadInGot = 0;
    int leadInError = 0;
};

struct RawStreamResult {
    int status = 0;     // an ExitStatus of cli/exit_status.h
    std::string error;  // one line when status is not 0
    uint64_t framesWritten = 0;
    // Workers started: at most threads, and never more than frames; 1 also
    // for a run without threads.
    unsigned workers = 0;
};

// Checks a width x height frame, as --size gives it, against the frame
// limits: true with *frameBytes set, or false with *error saying why in one
// line ("--size WxH: ..."), a usage error (status 2).
bool CheckRawFrame(uint32_t width, uint32_t height, uint64_t maxFrameBytes, uint64_t* frameBytes, std::string* error);

// Filters every frame of `in` into `out` until the end of `in`, for frames of
// frameBytes bytes as CheckRawFrame gave them for o.width x o.height. The end
// on a frame boundary is success, an empty input included. A stream that
// ends inside a frame, a read or a write error stops the run with status 1
// after every complete frame before it has been written; the message names
// the frame and the byte counts. Frames are read straight into the memory
// they are filtered in and written straight from it (see cli/posix_io.h).
void RunRawStream(FILE* in, FILE* out, const RawStreamOptions& o, uint64_t frameBytes, RawStreamResult* result);

// CheckRawFrame with o.maxFrameBytes, then RunRawStream: a frame too large is
// refused with status 2 before anything is read.
void ProcessRawStream(FILE* in, FILE* out, const RawStreamOptions& options, RawStreamResult* result);

// How many workers a run may start for frames of frameBytes bytes: as many
// as o.threads, but fewer for big frames, so that the frames in flight and
// the workers' buffers stay within o.memoryBudget (each worker costs its
// FrameFilter and kSlotsPerWorker frames). Never fewer than one, however
// small the budget or the thread count.
unsigned RawWorkerCount(const RawStreamOptions& o, uint64_t frameBytes);

}  // namespace noise_reducer::cli
