// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/frame_memory.h"

#include <algorithm>

#include "cli/platform_io.h"

namespace noise_reducer::cli {

// Hands out frame slots, reusing a free one before allocating; slots_ owns each block for good,
// while free_ only holds raw pointers into it.
FrameBlock NewFrameBlock(size_t bytes) { return FrameBlock(AllocateFrameBlock(bytes)); }

void FrameSlots::Reserve(size_t frameBytes, size_t capacity, size_t adopted) {
    // Both vectors get the full sum, since every slot, adopted ones included, may be free at once.
    slots_.reserve(capacity + adopted);
    free_.reserve(capacity + adopted);
    frameBytes_ = frameBytes;
    cap_ = capacity;
}

// Adopted blocks count too: with cap_ 4, limit 2 and one adopted, one new slot remains.
bool FrameSlots::CanTake(size_t limit) const { return !free_.empty() || slots_.size() < std::min(cap_, limit); }

uint8_t* FrameSlots::Take() {
    if (!free_.empty()) {
        uint8_t* slot = free_.back();
        free_.pop_back();
        return slot;
    }
    FrameBlock block = NewFrameBlock(frameBytes_);
    if (block) {
        slots_.push_back(std::move(block));  // capacity reserved: cannot throw
        return slots_.back().get();
    }
    // With 3 slots held, cap_ drops to 3, so CanTake stays false until a Give.
    if (!slots_.empty()) cap_ = slots_.size();
    return nullptr;
}

uint8_t* FrameSlots::Adopt(FrameBlock block) {
    slots_.push_back(std::move(block));  // capacity reserved: cannot throw
    return slots_.back().get();
}

void FrameSlots::Give(uint8_t* slot) {
    free_.push_back(slot);  // capacity reserved: cannot throw
}

}  // namespace noise_reducer::cli
