// SPDX-License-Identifier: GPL-2.0-or-later
// Attributes shared by the instruction-set files.
#pragma once

#define NOISE_REDUCER_INLINE inline __attribute__((always_inline))

// 32-bit Windows keeps the stack aligned to 4 bytes only; the kernels' entries
// realign it for their vector locals.
#if defined(__i386__)
#define NOISE_REDUCER_KERNEL_ENTRY __attribute__((force_align_arg_pointer))
#else
#define NOISE_REDUCER_KERNEL_ENTRY
#endif
