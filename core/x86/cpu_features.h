// SPDX-License-Identifier: GPL-2.0-or-later
// What the x86 CPU and the operating system offer the kernels, read with
// CPUID and XGETBV. Built only for x86 targets; each answer is read anew (the
// level table asks once).
#pragma once

namespace noise_reducer {

// SSE2 (always there on x86-64).
bool CpuHasSse2() noexcept;

// AVX2, with the operating system saving the XMM and YMM state.
bool CpuHasAvx2() noexcept;

// AVX-512 F, BW and VL (with AVX2), with the operating system saving the
// opmask and ZMM state as well.
bool CpuHasAvx512() noexcept;

}  // namespace noise_reducer
