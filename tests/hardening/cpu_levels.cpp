// Prints the kernel levels this build can run on this CPU, one name a line,
// portable first: the levels scripts/test-asan.sh forces the suite through.
#include <cstdio>
#include <initializer_list>

#include "core/cpu_level.h"

int main() {
    for (CpuLevel level : {CpuLevel::Portable, CpuLevel::Sse2, CpuLevel::Avx2}) {
        if (static_cast<int>(level) <= static_cast<int>(DetectedCpuLevel())) std::printf("%s\n", CpuLevelName(level));
    }
    return 0;
}
