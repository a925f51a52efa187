// SPDX-License-Identifier: GPL-2.0-or-later
// The block memory behind the work buffers: one fixed block of the asked size
// or null when none can be had. The content of a new block is not set.
// Windows: GlobalAlloc with GMEM_FIXED and GlobalFree. Elsewhere the C heap
// stands in with the same contract. Tests link block_recorder instead.
#pragma once

#include <cstddef>

namespace noise_reducer {

void* AllocateBlock(size_t size) noexcept;

// Releases a block from AllocateBlock; never given null.
void FreeBlock(void* block) noexcept;

}  // namespace noise_reducer
