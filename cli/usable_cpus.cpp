// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/usable_cpus.h"

#if defined(__linux__)
#include <sched.h>
#endif

#include <algorithm>
#include <thread>

namespace noise_reducer::cli {

unsigned UsableCpuCount() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    // Fails with EINVAL where the kernel's mask is wider than cpu_set_t.
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
#endif
    // hardware_concurrency() may return 0 when the count is unknown.
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace noise_reducer::cli
