// SPDX-License-Identifier: GPL-2.0-or-later
// The kernel body over the test-only traits of tests/core/flag_traits.h, each
// entry against the portable core with the cases of the kernel differential
// (tests/core/kernel_diff.cpp): every flag's path of the body, the masked
// edge registers among them, on a CPU with AVX2, whatever the level table
// runs.
#include <gtest/gtest.h>

#include <cstdio>

#include "core/x86/cpu_features.h"
#include "tests/core/flag_traits.h"
#include "tests/core/kernel_diff.h"

namespace {

TEST(KernelBodyFlags, EveryEntryOverEachFlagTraitMatchesPortable) {
    if (!noise_reducer::CpuHasAvx2()) GTEST_SKIP() << "the flag traits are built on AVX2, which this CPU lacks";
    const uint64_t seed = KernelDiffSeed();
    std::printf("seed %llu (replay with NOISE_REDUCER_TEST_SEED=%llu)\n", (unsigned long long)seed,
                (unsigned long long)seed);
    size_t count = 0;
    const FlagTraitKernels* traits = FlagTraits(&count);
    for (size_t i = 0; i < count; ++i) {
        const FlagTraitKernels& t = traits[i];
        EXPECT_EQ(RunKernelDifferential(t.full, t.name, seed, stdout), 0) << t.name;
        EXPECT_EQ(RunFrameOnlyDifferential(t.frameOnly, t.name, seed, stdout), 0) << t.name;
        EXPECT_EQ(RunOutOfPlaceDifferential(t.outOfPlace, t.name, seed, stdout), 0) << t.name;
    }
}

}  // namespace
