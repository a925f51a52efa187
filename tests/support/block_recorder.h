// SPDX-License-Identifier: GPL-2.0-or-later
// A stand-in for the block memory for tests: links in place of block_memory
// and provides AllocateBlock and FreeBlock itself. It records every request
// and release in order, can make a chosen allocation fail, and fills each new
// block with kRecordedBlockFill so that runs are reproducible. Blocks come
// from the C heap; at most 64 are held at once (a request beyond that fails
// as if planned). Not thread-safe; tests drive one instance at a time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace noise_reducer {

struct BlockEvent {
    enum Kind { Allocate, Free } kind;
    size_t size;  // requested bytes; for Free, the size the block was given
    void* block;  // the block handed out (null when the allocation failed) or released
    bool known;   // for Free: the block was handed out and not yet released
};

constexpr uint8_t kRecordedBlockFill = 0xA5;

namespace block_recorder {

// Forgets the recorded events and any planned failure. Blocks still held stay
// valid and are still known.
void Reset();

// The n-th allocation from now (1 = the next one) returns null; 0 plans none.
void FailAllocation(unsigned n);

size_t EventCount();
BlockEvent EventAt(size_t index);  // index < EventCount()
size_t AllocationCount();          // requests since Reset, failed ones included
size_t FreeCount();
size_t HeldBlocks();  // handed out and not yet released

}  // namespace block_recorder

}  // namespace noise_reducer
