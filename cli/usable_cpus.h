// SPDX-License-Identifier: GPL-2.0-or-later
// How many CPUs this process may run on: those of its CPU affinity mask
// (taskset, cgroup cpusets of containers and CI runners), not every CPU of
// the machine. Implemented with each system's calls in cli/posix_io.cpp and
// cli/windows_io.cpp.
#pragma once

namespace noise_reducer::cli {

// The CPUs in the calling thread's affinity mask (on Windows the process's),
// or std::thread::hardware_concurrency() where the mask cannot be read;
// never less than 1.
unsigned UsableCpuCount();

}  // namespace noise_reducer::cli
