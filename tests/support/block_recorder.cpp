// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/support/block_recorder.h"

#include <cstdlib>
#include <cstring>

#include "host/platform/block_memory.h"

namespace noise_reducer {

namespace {

constexpr size_t kMaxEvents = 4096;
constexpr size_t kMaxHeld = 64;

struct HeldBlock {
    void* block;
    size_t size;
};

BlockEvent events[kMaxEvents];
size_t eventCount = 0;
size_t allocationCount = 0;
size_t freeCount = 0;
unsigned failCountdown = 0;
// Only the first heldCount entries are live, in no fixed order, because FreeBlock fills gaps from
// the end.
HeldBlock held[kMaxHeld];
size_t heldCount = 0;

// Events past the table are dropped but still counted; EventCount cuts the number back to what is
// stored.
void Record(const BlockEvent& event) {
    if (eventCount < kMaxEvents) events[eventCount] = event;
    ++eventCount;
}

}  // namespace

void* AllocateBlock(size_t size) noexcept {
    ++allocationCount;
    void* block = nullptr;
    // With a countdown of 2, the next call leaves 1 and succeeds, and the one after reaches 0 and
    // fails. The zero test comes first, so an idle countdown never wraps round.
    const bool planned = failCountdown != 0 && --failCountdown == 0;
    if (!planned && heldCount < kMaxHeld) {
        block = std::malloc(size);
        if (block != nullptr) {
            std::memset(block, kRecordedBlockFill, size);
            held[heldCount++] = HeldBlock{block, size};
        }
    }
    Record(BlockEvent{BlockEvent::Allocate, size, block, true});
    return block;
}

// A null block is never in the table, so releasing one is recorded as unknown with size 0.
void FreeBlock(void* block) noexcept {
    ++freeCount;
    for (size_t i = 0; i < heldCount; ++i) {
        if (held[i].block == block) {
            Record(BlockEvent{BlockEvent::Free, held[i].size, block, true});
            // The last live entry takes the freed slot, so the size must be recorded before this
            // line overwrites it.
            held[i] = held[--heldCount];
            std::free(block);
            return;
        }
    }
    // Not ours, or released twice: recorded, never passed to the heap.
    Record(BlockEvent{BlockEvent::Free, 0, block, false});
}

namespace block_recorder {

void Reset() {
    eventCount = 0;
    allocationCount = 0;
    freeCount = 0;
    failCountdown = 0;
}

void FailAllocation(unsigned n) { failCountdown = n; }

size_t EventCount() { return eventCount < kMaxEvents ? eventCount : kMaxEvents; }
BlockEvent EventAt(size_t index) { return events[index]; }
size_t AllocationCount() { return allocationCount; }
size_t FreeCount() { return freeCount; }
size_t HeldBlocks() { return heldCount; }

}  // namespace block_recorder

}  // namespace noise_reducer
