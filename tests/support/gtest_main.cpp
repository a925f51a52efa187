// SPDX-License-Identifier: GPL-2.0-or-later
// The main of the native test suites: honours NOISE_REDUCER_CPU, so that the
// whole suite can run once per forced CPU level, and says which level runs.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/cpu_environment.h"
#include "core/cpu_level.h"

using namespace noise_reducer;

int main(int argc, char** argv) {
    std::string problem;
    if (!ApplyCpuLevelFromEnvironment(&problem)) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        return 2;
    }
    std::printf("[ cpu level ] %s (detected %s)\n", CpuLevelName(ActiveCpuLevel()), CpuLevelName(DetectedCpuLevel()));
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
