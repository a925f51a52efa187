// SPDX-License-Identifier: GPL-2.0-or-later
// How the tool filters, whatever the input: the two thresholds, the order
// of the rows and the threads. The command line's Options and a raw stream's
// options each hold one, so that the settings pass from the one to the
// other whole.
#pragma once

#include "settings/thresholds.h"

namespace noise_reducer::cli {

struct FilterSettings {
    uint8_t lowThreshold = kDefaultLowThreshold;
    uint8_t highThreshold = kDefaultHighThreshold;
    bool bottomUp = false;  // the last row is handed to the core as row 0
    // The most threads that filter; 0 when not given, and then
    // DefaultThreadCount(). The output is the same for every count.
    unsigned threads = 0;
};

// Workers when --threads is not given: one per CPU the process may run on
// (its affinity mask: taskset, a container's or CI runner's cpuset; see
// cli/platform_io.h), but no more than kMaxDefaultThreads. Past 8 a raw stream from the page cache ran no faster
// on a 15-core machine, only with more system time (each worker's frames are
// new pages to be zeroed) and more of the machine taken from other work;
// from a disk every count from 2 up ran alike (docs/performance.md).
constexpr unsigned kMaxDefaultThreads = 8;
unsigned DefaultThreadCount();

// The threads the settings filter with: settings.threads, or
// DefaultThreadCount() when it was not given. At least 1.
unsigned ThreadCount(const FilterSettings& settings);

}  // namespace noise_reducer::cli
