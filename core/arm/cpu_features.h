// SPDX-License-Identifier: GPL-2.0-or-later
// What the 64-bit ARM CPU offers the kernels. Built only for AArch64 targets.
#pragma once

namespace noise_reducer {

// NEON (Advanced SIMD).
bool CpuHasNeon() noexcept;

}  // namespace noise_reducer
