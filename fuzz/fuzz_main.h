// SPDX-License-Identifier: GPL-2.0-or-later
// The entry points of each fuzz target: NOISE_REDUCER_CPU forces a kernel
// level for the whole run, as in the test suites; each input runs the shared
// check, and a failed check stops with its own words, so libFuzzer keeps the
// input.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/cpu_environment.h"

#define NOISE_REDUCER_FUZZ_TARGET(check)                                      \
    extern "C" int LLVMFuzzerInitialize(int*, char***) {                      \
        std::string problem;                                                  \
        if (!noise_reducer::ApplyCpuLevelFromEnvironment(&problem)) {         \
            std::fprintf(stderr, "%s\n", problem.c_str());                    \
            std::exit(2);                                                     \
        }                                                                     \
        return 0;                                                             \
    }                                                                         \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { \
        const std::string fault = check(data, size);                          \
        if (!fault.empty()) {                                                 \
            std::fprintf(stderr, "fuzz check failed: %s\n", fault.c_str());   \
            std::abort();                                                     \
        }                                                                     \
        return 0;                                                             \
    }
