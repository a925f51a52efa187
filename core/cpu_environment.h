// SPDX-License-Identifier: GPL-2.0-or-later
// Forcing a CPU level by name, for the programs that let their user choose
// one: the command-line tool (--cpu and NOISE_REDUCER_CPU), the test suites,
// the fuzz targets and the benchmark (NOISE_REDUCER_CPU). A library of its own
// (noise_reducer_cpu_environment), because the Windows module reads no
// environment variable and links only noise_reducer_core.
#pragma once

#include <string>

namespace noise_reducer {

// The names of this build's levels for messages and help: "portable, sse2 or
// avx2".
std::string CpuLevelChoices();

// Forces the level called `name`, asked for by `source` (an option or a
// variable name). True when it is one of this build's levels and the CPU has
// it; false, with nothing changed and *problem (when given) set to one line
// ("SOURCE='NAME': unknown CPU level (expected ...)" or "SOURCE='NAME': this
// CPU supports at most LEVEL"), otherwise.
bool ForceCpuLevelByName(const char* source, const char* name, std::string* problem);

// ForceCpuLevelByName with NOISE_REDUCER_CPU's value. True when the variable
// is unset or empty (nothing changes).
bool ApplyCpuLevelFromEnvironment(std::string* problem = nullptr);

}  // namespace noise_reducer
