// SPDX-License-Identifier: GPL-2.0-or-later
#include "core/arm/cpu_features.h"

namespace noise_reducer {

// Linux, macOS and Windows on AArch64 all require Advanced SIMD (the standard
// calling convention passes floating-point values in its registers), so there
// is nothing to ask.
bool CpuHasNeon() noexcept { return true; }

}  // namespace noise_reducer
