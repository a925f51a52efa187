#include "cli/raw_stream.h"

#include <memory>

#include "cli/exit_status.h"
#include "cli/frame_limits.h"
#include "cli/raw_pipeline.h"
#include "cli/raw_sequential.h"
#include "cli/worker_count.h"

namespace noise_reducer::cli {

void ProcessRawStream(FILE* in, FILE* out, const RawStreamOptions& o, RawStreamResult* r) {
    *r = RawStreamResult{};
    uint64_t frameBytes = 0;
    std::string error;
    if (!FrameBytes(o.width, o.height, o.maxFrameBytes, &frameBytes, &error)) {
        r->status = kExitUsageError;
        r->error = "--size " + std::to_string(o.width) + "x" + std::to_string(o.height) + ": " + error;
        return;
    }
    const unsigned workers = RawWorkerCount(o, frameBytes);
    if (workers > 1) {
        std::unique_ptr<Pipeline> pipeline(new Pipeline(in, out, o, size_t(frameBytes), workers));
        if (pipeline->Run(r)) return;
        // Threads could not be started: nothing was read, go on alone.
    }
    RunSequential(in, out, o, size_t(frameBytes), r);
}

}  // namespace noise_reducer::cli
