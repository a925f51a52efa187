// NOISE_REDUCER_CPU=portable|sse2|avx2 for the programs that honour it: the
// command-line tool, the test suites and the benchmark. A library of its own
// (noise_reducer_cpu_environment), because the Windows module reads no
// environment variable and links only noise_reducer_core.
#pragma once

#include <string>

namespace noise_reducer {

// Forces the level that NOISE_REDUCER_CPU names. True when the variable is
// unset or empty (nothing changes) or names a level this CPU has; false, with
// nothing changed and *problem (when given) set to a message, for an unknown
// name or a level above DetectedCpuLevel().
bool ApplyCpuLevelFromEnvironment(std::string* problem = nullptr);

}  // namespace noise_reducer
