// The kernels of the 32-bit build against its portable core, under Wine:
// every CPU level this machine has, the same cases as the native suite
// (tests/core/kernel_diff.cpp) for ReduceNoise and ReduceNoiseFrameOnly, and
// the check that each level runs its own kernels. NOISE_REDUCER_TEST_SEED replays a printed seed.
//
//   windows_kernel_tests.exe [CASE-NAME-PART]
#include <cstdio>

#include "core/cpu_level.h"
#include "core/noise_reducer.h"
#include "core/x86/kernels.h"
#include "tests/core/kernel_diff.h"
#include "tests/windows/harness.h"

using namespace noise_reducer;

namespace {

const uint64_t seed = KernelDiffSeed();

void CheckLevel(CpuLevel level, ReduceNoiseKernel own, ReduceNoiseFrameOnlyKernel ownFrameOnly) {
    if (int(level) > int(DetectedCpuLevel())) {
        harness::Note("%s: not on this CPU, skipped", CpuLevelName(level));
        return;
    }
    CHECK(ReduceNoiseKernelFor(level) == own);
    CHECK(ForceCpuLevel(level));
    CHECK(ActiveReduceNoiseKernel() == own);
    CHECK(ReduceNoiseFrameOnlyKernelFor(level) == ownFrameOnly);
    CHECK(ActiveReduceNoiseFrameOnlyKernel() == ownFrameOnly);
    if (own != ReduceNoisePortable) {
        CHECK_EQ(RunKernelDifferential(ReduceNoiseKernelFor(level), CpuLevelName(level), seed, stdout), 0);
        CHECK_EQ(RunKernelDifferential(ReduceNoise, "ReduceNoise (dispatched)", seed, stdout), 0);
    }
    CHECK_EQ(RunFrameOnlyDifferential(ReduceNoiseFrameOnlyKernelFor(level), CpuLevelName(level), seed, stdout), 0);
    CHECK_EQ(RunFrameOnlyDifferential(ReduceNoiseFrameOnly, "dispatched", seed, stdout), 0);
}

TEST_CASE(PortableFrameOnlyEntryGivesThePortableBytes) {
    CheckLevel(CpuLevel::Portable, ReduceNoisePortable, ReduceNoiseFrameOnlyPortable);
}

TEST_CASE(Sse2KernelGivesThePortableBytes) { CheckLevel(CpuLevel::Sse2, ReduceNoiseSse2, ReduceNoiseFrameOnlySse2); }

TEST_CASE(Avx2KernelGivesThePortableBytes) { CheckLevel(CpuLevel::Avx2, ReduceNoiseAvx2, ReduceNoiseFrameOnlyAvx2); }

TEST_CASE(NoLevelAboveTheCpuCanBeForced) {
    if (DetectedCpuLevel() != CpuLevel::Avx2) {
        CHECK(!ForceCpuLevel(CpuLevel(int(DetectedCpuLevel()) + 1)));
        CHECK(ReduceNoiseKernelFor(CpuLevel(int(DetectedCpuLevel()) + 1)) == nullptr);
        CHECK(ReduceNoiseFrameOnlyKernelFor(CpuLevel(int(DetectedCpuLevel()) + 1)) == nullptr);
    }
    CHECK(ForceCpuLevel(DetectedCpuLevel()));
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("CPU level on this machine: %s; seed %llu (replay with NOISE_REDUCER_TEST_SEED=%llu)\n",
                CpuLevelName(DetectedCpuLevel()), (unsigned long long)seed, (unsigned long long)seed);
    return harness::RunAllCases(argc > 1 ? argv[1] : nullptr);
}
