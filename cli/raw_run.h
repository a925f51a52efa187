// SPDX-License-Identifier: GPL-2.0-or-later
// One run over a raw stream, whoever runs it (the calling thread alone in
// cli/raw_stream.cpp, or the pipeline of workers in cli/raw_pipeline.cpp):
// what it is given, what it gives back, the frames it reads, where reading
// stopped, and what it says when it fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "cli/filter_settings.h"
#include "cli/frame_limits.h"
#include "cli/frame_memory.h"
#include "cli/platform_io.h"

namespace noise_reducer::cli {

// Memory the frames in flight and the workers' buffers may take together;
// with bigger frames fewer workers run (never fewer than one).
constexpr uint64_t kDefaultRawMemoryBudget = uint64_t(2) << 30;

// Frames in flight per worker: one being filtered and one read ahead or
// waiting to be written.
constexpr unsigned kSlotsPerWorker = 2;

// The filter settings (threads: the most workers) and the stream's own.
struct RawStreamOptions {
    FilterSettings filter;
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
    // Frames already read from the input (--auto measured them): leadInFrames
    // whole frames, one block each, frame 0 first. The stream takes the
    // blocks over and filters and writes each frame where it lies (the
    // blocks reached are empty after the run), and reads on from the input,
    // a regular file from its offset, unless reading stopped among them:
    // then leadInEnd says how (kEnd, kTruncated after leadInGot bytes, kError
    // with leadInError), as if the stream had stopped there.
    FrameBlock* leadIn = nullptr;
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

// What reading stopped on, for the final message.
struct ReadStop {
    FrameRead how = FrameRead::kEnd;
    uint64_t frameIndex = 0;
    size_t got = 0;
    int systemError = 0;
};

// Sets the run's status and message from where reading stopped: nothing for
// the end of the input on a frame boundary, status 1 for a frame cut short
// or a read error. A failure already in *r (a write error) is kept.
void ReportReadStop(const RawStreamOptions& options, uint64_t frameBytes, const ReadStop& stop, RawStreamResult* r);

// Frame `index` of the stream, one past the options' lead-in or later, into
// `frame`: where reading stopped among the lead-in, as it stopped, else read
// from `in` (ReadRawFrame). Frames are asked for in order, each once.
FrameRead NextRawFrame(FILE* in, const RawStreamOptions& options, uint64_t index, uint8_t* frame, size_t frameBytes,
                       size_t* got, int* systemError);

// One line each, naming the stream and the frame (counted from 1).
// TruncationText says what became of the complete frames before the cut
// ("filtered", or "measured" by --estimate).
std::string TruncationText(const std::string& inputName, uint64_t frameIndex, size_t got, uint64_t frameBytes,
                           const char* before = "filtered");
std::string ReadErrorText(const std::string& inputName, uint64_t frameIndex, int systemError);
std::string WriteErrorText(const std::string& outputName, uint64_t frameIndex, int systemError);
std::string FrameOutOfMemoryText(uint32_t width, uint32_t height);
std::string FramesOutOfMemoryText();

}  // namespace noise_reducer::cli
