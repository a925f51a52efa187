/*
 * Divides the memory budget by what one worker costs and caps the requested thread count with the
 * result.
 */
#include "cli/worker_count.h"

#include <algorithm>

#include "cli/frame_filter.h"
#include "cli/raw_pipeline.h"

namespace noise_reducer::cli {

unsigned RawWorkerCount(const RawStreamOptions& o, uint64_t frameBytes) {
    const uint64_t filterBytes = FrameFilter::BytesFor(o.width, o.height);
    const uint64_t slotBytes = kSlotsPerWorker * frameBytes;
    // Saturates the sum, because a wrapped one would look cheap and admit too many workers.
    const uint64_t perWorker = filterBytes > UINT64_MAX - slotBytes ? UINT64_MAX : filterBytes + slotBytes;
    const uint64_t affordable = std::max<uint64_t>(1, o.memoryBudget / perWorker);
    return unsigned(std::min<uint64_t>(std::max(1u, o.threads), affordable));
}

}  // namespace noise_reducer::cli
