// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/raw_stream.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "cli/exit_status.h"
#include "cli/frame_filter.h"
#include "cli/frame_memory.h"
#include "cli/posix_io.h"
#include "cli/raw_pipeline.h"

namespace noise_reducer::cli {
namespace {

// The stream filtered on the calling thread alone: read a frame, filter it,
// write it, frame after frame, in one slot of frame memory.
void RunSequential(FILE* in, FILE* out, const RawStreamOptions& o, size_t frameBytes, RawStreamResult* r) {
    r->workers = 1;
    FrameFilter filter;
    std::string error;
    if (!filter.Allocate(o.width, o.height, &error)) {
        r->status = kExitDataError;
        r->error = error;
        return;
    }
    const FrameBlock frame = NewFrameBlock(frameBytes);
    if (!frame) {
        r->status = kExitDataError;
        r->error = FrameOutOfMemoryText(o.width, o.height);
        return;
    }
    ReadStop stop;
    for (uint64_t i = 0;; ++i) {
        stop.frameIndex = i;
        stop.how = NextRawFrame(in, o, i, frame.get(), frameBytes, &stop.got, &stop.systemError);
        if (stop.how != FrameRead::kFrame) break;
        filter.Filter(frame.get(), o.lowThreshold, o.highThreshold, o.bottomUp);
        int systemError = 0;
        if (!WriteRawFrame(out, frame.get(), frameBytes, &systemError)) {
            r->status = kExitDataError;
            r->error = WriteErrorText(o.outputName, i, systemError);
            return;
        }
        r->framesWritten = i + 1;
        if (o.progress != nullptr) o.progress(o.progressContext, r->framesWritten);
    }
    ReportReadStop(o, frameBytes, stop, r);
}

}  // namespace

bool CheckRawFrame(uint32_t width, uint32_t height, uint64_t maxFrameBytes, uint64_t* frameBytes, std::string* error) {
    std::string why;
    if (FrameBytes(width, height, maxFrameBytes, frameBytes, &why)) return true;
    *error = "--size " + std::to_string(width) + "x" + std::to_string(height) + ": " + why;
    return false;
}

void RunRawStream(FILE* in, FILE* out, const RawStreamOptions& o, uint64_t frameBytes, RawStreamResult* r) {
    *r = RawStreamResult{};
    const unsigned workers = RawWorkerCount(o, frameBytes);
    if (workers > 1) {
        std::unique_ptr<Pipeline> pipeline(new Pipeline(in, out, o, size_t(frameBytes), workers));
        if (pipeline->Run(r)) return;
        // Threads could not be started: nothing was read, go on alone.
    }
    RunSequential(in, out, o, size_t(frameBytes), r);
}

void ProcessRawStream(FILE* in, FILE* out, const RawStreamOptions& o, RawStreamResult* r) {
    uint64_t frameBytes = 0;
    std::string error;
    if (!CheckRawFrame(o.width, o.height, o.maxFrameBytes, &frameBytes, &error)) {
        *r = RawStreamResult{};
        r->status = kExitUsageError;
        r->error = error;
        return;
    }
    RunRawStream(in, out, o, frameBytes, r);
}

unsigned RawWorkerCount(const RawStreamOptions& o, uint64_t frameBytes) {
    const uint64_t filterBytes = FrameFilter::BytesFor(o.width, o.height);
    const uint64_t slotBytes = kSlotsPerWorker * frameBytes;
    const uint64_t perWorker = filterBytes > UINT64_MAX - slotBytes ? UINT64_MAX : filterBytes + slotBytes;
    const uint64_t affordable = std::max<uint64_t>(1, o.memoryBudget / perWorker);
    return unsigned(std::min<uint64_t>(std::max(1u, o.threads), affordable));
}

FrameRead NextRawFrame(FILE* in, const RawStreamOptions& o, uint64_t index, uint8_t* frame, size_t frameBytes,
                       size_t* got, int* systemError) {
    if (index < o.leadInFrames) {
        std::memcpy(frame, o.leadIn + index * frameBytes, frameBytes);
        *got = frameBytes;
        return FrameRead::kFrame;
    }
    if (index == o.leadInFrames && o.leadInEnd != FrameRead::kFrame) {
        *got = o.leadInGot;
        *systemError = o.leadInError;
        return o.leadInEnd;
    }
    return ReadRawFrame(in, frame, frameBytes, got, systemError);
}

// ---- What a run says when it fails ----------------------------------------

void ReportReadStop(const RawStreamOptions& o, uint64_t frameBytes, const ReadStop& stop, RawStreamResult* r) {
    if (r->status != 0) return;  // a write error already said what went wrong
    if (stop.how == FrameRead::kTruncated) {
        r->status = kExitDataError;
        r->error = TruncationText(o.inputName, stop.frameIndex, stop.got, frameBytes);
    } else if (stop.how == FrameRead::kError) {
        r->status = kExitDataError;
        r->error = ReadErrorText(o.inputName, stop.frameIndex, stop.systemError);
    }
}

std::string TruncationText(const std::string& inputName, uint64_t frameIndex, size_t got, uint64_t frameBytes,
                           const char* before) {
    std::string text = inputName + ": the stream ends inside frame " + std::to_string(frameIndex + 1) + " after " +
                       std::to_string(got) + " of its " + std::to_string(frameBytes) + " bytes";
    if (frameIndex == 0) return text + " (no complete frame before it)";
    return text + " (the " + std::to_string(frameIndex) + " complete frame" +
           (frameIndex == 1 ? " before it was " : "s before it were ") + before + ")";
}

std::string ReadErrorText(const std::string& inputName, uint64_t frameIndex, int systemError) {
    return inputName + ": cannot read frame " + std::to_string(frameIndex + 1) + ": " + std::strerror(systemError);
}

std::string WriteErrorText(const std::string& outputName, uint64_t frameIndex, int systemError) {
    return outputName + ": cannot write frame " + std::to_string(frameIndex + 1) + ": " + std::strerror(systemError);
}

std::string FrameOutOfMemoryText(uint32_t width, uint32_t height) {
    return "out of memory for a " + std::to_string(width) + "x" + std::to_string(height) + " frame";
}

std::string FramesOutOfMemoryText() { return "out of memory for the frames in flight"; }

}  // namespace noise_reducer::cli
