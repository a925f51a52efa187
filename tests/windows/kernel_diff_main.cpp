// SPDX-License-Identifier: GPL-2.0-or-later
// The kernels of the Windows build against its portable core, under Wine:
// every CPU level this machine has, the same cases as the native suite
// (tests/core/kernel_diff.cpp) for ReduceNoise and the two frame-only entries, and
// the check that each level runs its own kernels. NOISE_REDUCER_TEST_SEED replays a printed seed.
//
//   windows_kernel_tests.exe [CASE-NAME-PART]
#include <cstdio>

#include "core/cpu_level.h"
#include "core/noise_reducer.h"
#include "tests/core/kernel_diff.h"
#include "tests/windows/harness.h"

using namespace noise_reducer;

namespace {

const uint64_t seed = KernelDiffSeed();

// Forces the level and runs the differential cases for each of its entries
// and for the dispatched ones.
void CheckLevel(CpuLevel level) {
    if (int(level) > int(DetectedCpuLevel())) {
        harness::Note("%s: not on this CPU, skipped", CpuLevelName(level));
        return;
    }
    const ReduceNoiseKernel own = ReduceNoiseKernelFor(level);
    const ReduceNoiseFrameOnlyKernel ownFrameOnly = ReduceNoiseFrameOnlyKernelFor(level);
    const ReduceNoiseOutOfPlaceKernel ownOutOfPlace = ReduceNoiseOutOfPlaceKernelFor(level);
    CHECK(ForceCpuLevel(level));
    CHECK(ActiveReduceNoiseKernel() == own);
    CHECK(ActiveReduceNoiseFrameOnlyKernel() == ownFrameOnly);
    CHECK(ActiveReduceNoiseOutOfPlaceKernel() == ownOutOfPlace);
    // Each level runs kernels of its own, never a lower level's.
    for (int lower = 0; lower < int(level); ++lower) {
        CHECK(ReduceNoiseKernelFor(CpuLevel(lower)) != own);
        CHECK(ReduceNoiseFrameOnlyKernelFor(CpuLevel(lower)) != ownFrameOnly);
        CHECK(ReduceNoiseOutOfPlaceKernelFor(CpuLevel(lower)) != ownOutOfPlace);
    }
    if (own != ReduceNoisePortable) {
        CHECK_EQ(RunKernelDifferential(own, CpuLevelName(level), seed, stdout), 0);
        CHECK_EQ(RunKernelDifferential(ReduceNoise, "ReduceNoise (dispatched)", seed, stdout), 0);
    }
    CHECK_EQ(RunFrameOnlyDifferential(ownFrameOnly, CpuLevelName(level), seed, stdout), 0);
    CHECK_EQ(RunFrameOnlyDifferential(ReduceNoiseFrameOnly, "dispatched", seed, stdout), 0);
    CHECK_EQ(RunOutOfPlaceDifferential(ownOutOfPlace, CpuLevelName(level), seed, stdout), 0);
    CHECK_EQ(RunOutOfPlaceDifferential(ReduceNoiseFrameOnlyOutOfPlace, "dispatched", seed, stdout), 0);
}

TEST_CASE(EveryLevelGivesThePortableBytes) {
    CHECK(ReduceNoiseKernelFor(CpuLevel::Portable) == ReduceNoisePortable);
    CHECK(ReduceNoiseFrameOnlyKernelFor(CpuLevel::Portable) == ReduceNoiseFrameOnlyPortable);
    CHECK(ReduceNoiseOutOfPlaceKernelFor(CpuLevel::Portable) == ReduceNoiseFrameOnlyOutOfPlacePortable);
    for (int i = 0; i < CpuLevelCount(); ++i) CheckLevel(CpuLevel(i));
}

TEST_CASE(NoLevelAboveTheCpuCanBeForced) {
    const CpuLevel above = CpuLevel(int(DetectedCpuLevel()) + 1);
    CHECK(!ForceCpuLevel(above));
    CHECK(ReduceNoiseKernelFor(above) == nullptr);
    CHECK(ReduceNoiseFrameOnlyKernelFor(above) == nullptr);
    CHECK(ReduceNoiseOutOfPlaceKernelFor(above) == nullptr);
    CHECK(ForceCpuLevel(DetectedCpuLevel()));
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("CPU level on this machine: %s; seed %llu (replay with NOISE_REDUCER_TEST_SEED=%llu)\n",
                CpuLevelName(DetectedCpuLevel()), (unsigned long long)seed, (unsigned long long)seed);
    return harness::RunAllCases(argc > 1 ? argv[1] : nullptr);
}
