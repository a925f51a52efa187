// Prints the CPU levels this build and this CPU support, one per line, lowest
// first: what scripts/test-native.sh runs the suites at.
#include <cstdio>

#include "core/cpu_level.h"

using namespace noise_reducer;

int main() {
    for (int i = 0; i <= int(DetectedCpuLevel()); ++i) std::printf("%s\n", CpuLevelName(CpuLevel(i)));
    return 0;
}
