// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/filter_settings.h"

#include <algorithm>

#include "cli/platform_io.h"

namespace noise_reducer::cli {

// Settles the thread count: a non-zero setting is taken as given, even above kMaxDefaultThreads; 0
// means the capped CPU count.
unsigned DefaultThreadCount() { return std::min(UsableCpuCount(), kMaxDefaultThreads); }

unsigned ThreadCount(const FilterSettings& settings) {
    return settings.threads != 0 ? settings.threads : DefaultThreadCount();
}

}  // namespace noise_reducer::cli
