// SPDX-License-Identifier: GPL-2.0-or-later
// Calls a cdecl routine on a stack aligned to 4 bytes only, as 32-bit
// Windows code may call a plug-in: GCC's own callers keep esp at 0 mod 16 at
// each call, but the Windows ABI promises only 4, so code that assumes more
// (aligned SSE spills, hand-written assembly) breaks in a real host.
#pragma once

#include <cstdint>

extern "C" {

// Copies count 4-byte arguments onto a fresh part of the stack so that esp
// is residue mod 16 (0, 4, 8 or 12) at the call instruction, then calls
// routine and returns its eax. For a routine that returns a one-byte
// boolean only the low byte of the result is meaningful.
uint32_t CallOnShiftedStack(const void* routine, const uint32_t* args, uint32_t count, uint32_t residue);

// Returns esp as it was at the call instruction that entered it; used to
// prove that CallOnShiftedStack sets the stack it promises.
uint32_t StackPointerAtCall();
}
