// A raw stream filtered on the calling thread alone: read a frame, filter
// it, write it, frame after frame, in one slot of frame memory.
#pragma once

#include <cstddef>
#include <cstdio>

#include "cli/raw_stream.h"

namespace noise_reducer::cli {

// As ProcessRawStream with one worker, for frames of frameBytes bytes
// (already checked against the limits); sets r->workers to 1.
void RunSequential(FILE* in, FILE* out, const RawStreamOptions& o, size_t frameBytes, RawStreamResult* r);

}  // namespace noise_reducer::cli
