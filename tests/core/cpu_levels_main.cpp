// SPDX-License-Identifier: GPL-2.0-or-later
// Prints the CPU levels this build and this CPU support, one per line, lowest
// first: what scripts/test-native.sh and scripts/test-asan.sh run the suites
// at. With --missing, the levels this build carries but this CPU lacks, whose
// runs those scripts report as skipped.
#include <cstdio>
#include <cstring>

#include "core/cpu_level.h"

using namespace noise_reducer;

int main(int argc, char** argv) {
    const bool missing = argc > 1 && std::strcmp(argv[1], "--missing") == 0;
    if (argc > 1 && !missing) {
        std::fprintf(stderr, "usage: cpu_levels [--missing]\n");
        return 2;
    }
    const int detected = int(DetectedCpuLevel());
    for (int i = 0; i < CpuLevelCount(); ++i) {
        if ((i > detected) == missing) std::printf("%s\n", CpuLevelName(CpuLevel(i)));
    }
    return 0;
}
