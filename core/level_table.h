// SPDX-License-Identifier: GPL-2.0-or-later
// The table of CPU levels behind core/cpu_level.h: one row a level, lowest
// first, each with its name, how the CPU is asked for it and its kernels for
// every entry. Only the rows this build carries kernels for are present;
// every row's CPU must also run the rows before it.
#pragma once

#include "core/cpu_level.h"

namespace noise_reducer {

struct CpuLevelRow {
    const char* name;  // as NOISE_REDUCER_CPU and --cpu take it
    bool (*cpuHasIt)() noexcept;
    ReduceNoiseKernel reduceNoise;
    ReduceNoiseFrameOnlyKernel frameOnly;
    ReduceNoiseOutOfPlaceKernel outOfPlace;
};

// The rows; *count is set to their number (at least 1: portable).
const CpuLevelRow* CpuLevelRows(int* count);

}  // namespace noise_reducer
