// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/frame_memory.h"

#include <sys/mman.h>

#include <algorithm>

namespace noise_reducer::cli {

// A frame of several megabytes is first touched page by page, by the read
// that fills it, from several threads at once: with the system's huge pages
// (2 MiB, where it gives them on request) that is a few hundred times fewer
// page faults.
FrameBlock NewFrameBlock(size_t bytes) {
    constexpr size_t kHugePage = size_t(2) << 20;
#ifdef MADV_HUGEPAGE
    if (bytes >= kHugePage) {
        const size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        void* p = nullptr;
        if (rounded < bytes || posix_memalign(&p, kHugePage, rounded) != 0) return FrameBlock();
        madvise(p, rounded, MADV_HUGEPAGE);  // only advice: fine if refused
        return FrameBlock(static_cast<uint8_t*>(p));
    }
#endif
    return FrameBlock(static_cast<uint8_t*>(std::malloc(bytes == 0 ? 1 : bytes)));
}

void FrameSlots::Reserve(size_t frameBytes, size_t capacity, size_t adopted) {
    slots_.reserve(capacity + adopted);
    free_.reserve(capacity + adopted);
    frameBytes_ = frameBytes;
    cap_ = capacity;
}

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
