// How many workers a raw stream run may start: as many threads as asked for,
// but fewer for big frames, so that the frames in flight and the workers'
// buffers stay within the memory budget.
#pragma once

#include <cstdint>

#include "cli/raw_stream.h"

namespace noise_reducer::cli {

// The most workers for frames of frameBytes bytes with o.threads and
// o.memoryBudget: each costs its FrameFilter and kSlotsPerWorker frames.
// Never fewer than one, however small the budget or the thread count.
unsigned RawWorkerCount(const RawStreamOptions& o, uint64_t frameBytes);

}  // namespace noise_reducer::cli
