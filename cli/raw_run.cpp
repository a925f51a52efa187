// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/raw_run.h"

#include <cstring>

#include "cli/exit_status.h"

namespace noise_reducer::cli {

// Carries a raw run from fetching a frame to explaining why it ended. NextRawFrame either replays
// a stop recorded with the lead-in or reads on from the input; the caller keeps the outcome in a
// ReadStop, which ReportReadStop turns into a status and one of the texts built below.
FrameRead NextRawFrame(FILE* in, const RawStreamOptions& options, uint64_t index, uint8_t* frame, size_t frameBytes,
                       size_t* got, int* systemError) {
    // With leadInFrames 3 and leadInEnd kTruncated, index 3 returns the recorded stop and leaves
    // `in` untouched, so the byte count and error found earlier survive.
    if (index == options.leadInFrames && options.leadInEnd != FrameRead::kFrame) {
        *got = options.leadInGot;
        *systemError = options.leadInError;
        return options.leadInEnd;
    }
    return ReadRawFrame(in, frame, frameBytes, got, systemError);
}

// ---- What a run says when it fails ----------------------------------------

void ReportReadStop(const RawStreamOptions& options, uint64_t frameBytes, const ReadStop& stop, RawStreamResult* r) {
    if (r->status != 0) return;  // a write error already said what went wrong
    // kEnd matches neither branch, so status stays 0.
    if (stop.how == FrameRead::kTruncated) {
        r->status = kExitDataError;
        r->error = TruncationText(options.inputName, stop.frameIndex, stop.got, frameBytes);
    } else if (stop.how == FrameRead::kError) {
        r->status = kExitDataError;
        r->error = ReadErrorText(options.inputName, stop.frameIndex, stop.systemError);
    }
}

std::string TruncationText(const std::string& inputName, uint64_t frameIndex, size_t got, uint64_t frameBytes,
                           const char* before) {
    std::string text = inputName + ": the stream ends inside frame " + std::to_string(frameIndex + 1) + " after " +
                       std::to_string(got) + " of its " + std::to_string(frameBytes) + " bytes";
    // A zero-based index equals the number of whole frames before it: index 1 gives "inside frame
    // 2" and "the 1 complete frame before it was".
    if (frameIndex == 0) return text + " (no complete frame before it)";
    return text + " (the " + std::to_string(frameIndex) + " complete frame" +
           (frameIndex == 1 ? " before it was " : "s before it were ") + before + ")";
}

std::string ReadErrorText(const std::string& inputName, uint64_t frameIndex, int systemError) {
    // strerror may reuse its buffer on a later call; the concatenation copies the text at once.
    return inputName + ": cannot read frame " + std::to_string(frameIndex + 1) + ": " + std::strerror(systemError);
}

std::string WriteErrorText(const std::string& outputName, uint64_t frameIndex, int systemError) {
    return outputName + ": cannot write frame " + std::to_string(frameIndex + 1) + ": " + std::strerror(systemError);
}

std::string FrameOutOfMemoryText(uint32_t width, uint32_t height) {
    return "out of memory for a " + std::to_string(width) + "x" + std::to_string(height) + " frame";
}

// Pipeline reports this both when its initial reservations fail and when not even one slot could
// be allocated.
std::string FramesOutOfMemoryText() { return "out of memory for the frames in flight"; }

}  // namespace noise_reducer::cli
