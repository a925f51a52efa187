// SPDX-License-Identifier: GPL-2.0-or-later
// The Windows test host: loads noise-reducer.vdf as a host does and runs
// every case against the real binary.
//
//   windows_module_tests.exe PATH-TO-noise-reducer.vdf [CASE-NAME-PART]
#include <windows.h>

#include <cstdio>

#include "core/cpu_level.h"
#include "tests/windows/harness.h"
#include "tests/windows/module_under_test.h"

using namespace noise_reducer;

namespace {

// Last of all: the module leaves as it came, its library entry routine
// reporting success at process detach as well.
void UnloadModule() { CHECK(FreeLibrary(Module().handle) != 0); }

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc < 2 || argc > 3) {
        std::printf("usage: %s PATH-TO-noise-reducer.vdf [CASE-NAME-PART]\n",
                    argc > 0 ? argv[0] : "windows_module_tests");
        return 2;
    }
    std::printf("module under test: %s\n", argv[1]);
    // The module picks its kernel by the same detection; its frames are
    // compared with the portable kernel.
    std::printf("CPU level on this machine: %s\n", CpuLevelName(DetectedCpuLevel()));
    if (!LoadModuleUnderTest(argv[1]) || !InterceptBlockMemory()) {
        std::printf("0 passed, 1 failed\n");
        return 1;
    }
    return harness::RunAllCases(argc == 3 ? argv[2] : nullptr, "UnloadModule", &UnloadModule);
}
