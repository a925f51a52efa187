// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/raw_stream.h"

#include <algorithm>
#include <memory>

#include "cli/exit_status.h"
#include "cli/frame_filter.h"
#include "cli/frame_memory.h"
#include "cli/platform_io.h"
#include "cli/raw_pipeline.h"
#include "cli/raw_run.h"

namespace noise_reducer::cli {
namespace {

// The stream filtered on the calling thread alone: read a frame, filter it,
// write it, frame after frame, in one slot of frame memory (after the
// lead-in's frames, each in its own).
void RunSequential(FILE* in, FILE* out, const RawStreamOptions& options, size_t frameBytes, RawStreamResult* r) {
    r->workers = 1;
    FrameFilter filter;
    std::string error;
    if (!filter.Allocate(options.width, options.height, &error)) {
        r->status = kExitDataError;
        r->error = error;
        return;
    }
    // The lead-in's frames are filtered in their own blocks; the first of
    // them then holds the frames read after.
    FrameBlock own = options.leadInFrames > 0 ? FrameBlock() : NewFrameBlock(frameBytes);
    // With a lead-in, an empty block is expected here and no failure: it is filled once the first
    // lead-in frame has been written.
    if (options.leadInFrames == 0 && !own) {
        r->status = kExitDataError;
        r->error = FrameOutOfMemoryText(options.width, options.height);
        return;
    }
    ReadStop stop;
    for (uint64_t i = 0;; ++i) {
        stop.frameIndex = i;
        // With leadInFrames at 3, indices 0 to 2 come from leadIn and index 3 is the first to go
        // through NextRawFrame, so error messages number frames from the start of the lead-in.
        const bool led = i < options.leadInFrames;
        uint8_t* const frame = led ? options.leadIn[i].get() : own.get();
        stop.how =
            led ? FrameRead::kFrame : NextRawFrame(in, options, i, frame, frameBytes, &stop.got, &stop.systemError);
        if (stop.how != FrameRead::kFrame) break;
        filter.Filter(frame, options.filter.lowThreshold, options.filter.highThreshold, options.filter.bottomUp);
        int systemError = 0;
        if (!WriteRawFrame(out, frame, frameBytes, &systemError)) {
            r->status = kExitDataError;
            r->error = WriteErrorText(options.outputName, i, systemError);
            return;
        }
        // Blocks change hands only after the write, because frame points into them until then.
        // Block 0 moves into own; each later one is released at once, so memory shrinks to a
        // single block by the end of the lead-in.
        if (led && !own) {
            own = std::move(options.leadIn[i]);
        } else if (led) {
            options.leadIn[i].reset();
        }
        r->framesWritten = i + 1;
        if (options.progress != nullptr) options.progress(options.progressContext, r->framesWritten);
    }
    // Reached only when a read stopped the loop, so stop.frameIndex equals the number of frames
    // written.
    ReportReadStop(options, frameBytes, stop, r);
}

}  // namespace

bool CheckRawFrame(uint32_t width, uint32_t height, uint64_t maxFrameBytes, uint64_t* frameBytes, std::string* error) {
    std::string why;
    if (FrameBytes(width, height, maxFrameBytes, frameBytes, &why)) return true;
    *error = "--size " + std::to_string(width) + "x" + std::to_string(height) + ": " + why;
    return false;
}

void RunRawStream(FILE* in, FILE* out, const RawStreamOptions& options, uint64_t frameBytes, RawStreamResult* r) {
    *r = RawStreamResult{};
    const unsigned workers = RawWorkerCount(options, frameBytes);
    if (workers > 1) {
        // The pipeline is destroyed at the end of this block, so its memory is released before
        // RunSequential allocates a filter and frame of its own.
        std::unique_ptr<Pipeline> pipeline(new Pipeline(in, out, options, size_t(frameBytes), workers));
        if (pipeline->Run(r)) return;
        // Threads could not be started: nothing was read, go on alone.
    }
    RunSequential(in, out, options, size_t(frameBytes), r);
}

void ProcessRawStream(FILE* in, FILE* out, const RawStreamOptions& options, RawStreamResult* r) {
    uint64_t frameBytes = 0;
    std::string error;
    // On refusal the result is cleared first, so no frame count from an earlier run survives
    // beside the error.
    if (!CheckRawFrame(options.width, options.height, options.maxFrameBytes, &frameBytes, &error)) {
        *r = RawStreamResult{};
        r->status = kExitUsageError;
        r->error = error;
        return;
    }
    RunRawStream(in, out, options, frameBytes, r);
}

unsigned RawWorkerCount(const RawStreamOptions& options, uint64_t frameBytes) {
    const uint64_t filterBytes = FrameFilter::BytesFor(options.width, options.height);
    const uint64_t slotBytes = kSlotsPerWorker * frameBytes;
    // Compared by subtraction because the sum itself could wrap to a small number and allow far
    // too many workers; a saturated cost allows one.
    const uint64_t perWorker = filterBytes > UINT64_MAX - slotBytes ? UINT64_MAX : filterBytes + slotBytes;
    // A budget of 1000 at 300 a worker affords 3, so 8 requested threads become 3; a budget of 100
    // divides to 0 and is raised to 1.
    const uint64_t affordable = std::max<uint64_t>(1, options.memoryBudget / perWorker);
    return unsigned(std::min<uint64_t>(ThreadCount(options.filter), affordable));
}

}  // namespace noise_reducer::cli
