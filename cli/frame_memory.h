// SPDX-License-Identifier: GPL-2.0-or-later
// Memory for whole raw frames: blocks taken without a fill, on huge pages
// where the system gives them, and the slots a run reuses frame after frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace noise_reducer::cli {

// Frame memory without a fill: every byte of a slot is written by a read
// before it is filtered or written out (a short read ends the run, and its
// slot is never used after it).
struct FreeBytes {
    void operator()(uint8_t* p) const { std::free(p); }
};
using FrameBlock = std::unique_ptr<uint8_t, FreeBytes>;

// A block of `bytes` bytes (at least one), or an empty one when memory
// cannot be had.
FrameBlock NewFrameBlock(size_t bytes);

// The frame slots of a run: allocated one by one when one is needed and
// none is free, the slot given back last taken first, so that a stream the
// workers keep up with touches only a few. Not thread-safe: the caller holds
// its own lock around every call.
class FrameSlots {
public:
    // Room for up to `capacity` slots of frameBytes bytes and `adopted`
    // blocks taken over; allocates none. Throws std::bad_alloc.
    void Reserve(size_t frameBytes, size_t capacity, size_t adopted = 0);

    // Whether Take can give a slot now with at most `limit` slots allocated.
    bool CanTake(size_t limit) const;

    // When CanTake: the free slot given back last, or a new one. nullptr
    // when memory ran out; then no more slots are allocated and the run
    // makes do with those it has (Allocated() is 0 when it has none).
    uint8_t* Take();

    // A slot back, holding no frame now. Cannot throw.
    void Give(uint8_t* slot);

    // Takes over a block of frameBytes bytes that holds a frame already (one
    // read before the run) as a slot of its own, taken: Give it back once
    // written. Counts among Allocated(); at most `adopted` blocks, as Reserve
    // was told. Cannot throw.
    uint8_t* Adopt(FrameBlock block);

    size_t Allocated() const { return slots_.size(); }

private:
    size_t frameBytes_ = 0;
    size_t cap_ = 0;                 // lowered when memory runs out
    std::vector<FrameBlock> slots_;  // every slot allocated
    std::vector<uint8_t*> free_;     // slots holding no frame
};

}  // namespace noise_reducer::cli
