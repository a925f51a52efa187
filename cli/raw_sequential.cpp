/*
 * Runs a raw stream through one filter and one reused frame block, so memory use does not grow
 * with the stream's length. Both are allocated before the first read, so running out of memory
 * consumes no input. The loop ends in two ways: a read that yields no whole frame is handed to
 * ReportReadStop, while a failed write fills in the result itself and returns.
 */
#include "cli/raw_sequential.h"

#include <string>

#include "cli/exit_status.h"
#include "cli/frame_filter.h"
#include "cli/frame_memory.h"
#include "cli/posix_io.h"
#include "cli/raw_errors.h"

namespace noise_reducer::cli {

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
        stop.how = ReadRawFrame(in, frame.get(), frameBytes, &stop.got, &stop.systemError);
        if (stop.how != FrameRead::kFrame) break;
        filter.Filter(frame.get(), o.lowThreshold, o.highThreshold, o.bottomUp);
        int systemError = 0;
        if (!WriteRawFrame(out, frame.get(), frameBytes, &systemError)) {
            r->status = kExitDataError;
            r->error = WriteErrorText(o.outputName, i, systemError);
            return;
        }
        // Counted only after the write succeeds: a failure at index 2 leaves 2 here.
        r->framesWritten = i + 1;
        if (o.progress != nullptr) o.progress(o.progressContext, r->framesWritten);
    }
    ReportReadStop(o, frameBytes, stop, r);
}

}  // namespace noise_reducer::cli
