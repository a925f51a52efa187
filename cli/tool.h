// SPDX-License-Identifier: GPL-2.0-or-later
// One run of the tool on parsed options: open the input, filter the PNG or
// the raw stream, write the output atomically. Returns an ExitStatus and
// never exits; what it would say goes through the reporter.
#pragma once

#include <cstdint>
#include <string>

#include "cli/exit_status.h"
#include "cli/options.h"

namespace noise_reducer::cli {

struct Reporter {
    // A note that is not an error ("16-bit input reduced to 8 bits").
    void (*note)(void* context, const std::string& text) = nullptr;
    // Raw streams: called after every frame written.
    void (*progress)(void* context, uint64_t framesWritten) = nullptr;
    // --auto: the thresholds found ("noise σ≈4.1: low 12, high 31").
    void (*thresholds)(void* context, const std::string& line) = nullptr;
    // --estimate: its report, lines ending in newlines (for stdout).
    void (*estimate)(void* context, const std::string& text) = nullptr;
    void* context = nullptr;
};

// Runs the tool. On failure *error holds one line naming the file (without
// the program's name).
int RunTool(const Options& options, const Reporter& reporter, std::string* error);

// Forces the CPU level named by --cpu or, failing that, by the environment
// variable NOISE_REDUCER_CPU (unset or empty: the best this CPU has).
// kExitUsageError with *error for an unknown name or a level above what
// this CPU and build support.
int ApplyCpuLevel(const Options& options, std::string* error);

}  // namespace noise_reducer::cli
