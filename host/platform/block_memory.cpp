// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/platform/block_memory.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <cstdlib>
#endif

namespace noise_reducer {

#if defined(_WIN32)

// With GMEM_FIXED the handle GlobalAlloc returns is the block's address.
void* AllocateBlock(size_t size) noexcept { return GlobalAlloc(GMEM_FIXED, size); }

void FreeBlock(void* block) noexcept { GlobalFree(static_cast<HGLOBAL>(block)); }

#else

void* AllocateBlock(size_t size) noexcept { return std::malloc(size); }

void FreeBlock(void* block) noexcept { std::free(block); }

#endif

}  // namespace noise_reducer
