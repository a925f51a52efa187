// SPDX-License-Identifier: GPL-2.0-or-later
// The SIMD kernels and their dispatch: every available level gives the
// portable core's bytes (tests/core/kernel_diff.cpp), with the full entry and
// with the frame-only ones, the level under test is really that level's
// kernel, and the band's division by multiply-and-shift is exact for every
// divisor and numerator the blend can produce.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/cpu_environment.h"
#include "core/cpu_level.h"
#include "core/noise_reducer.h"
#include "tests/core/kernel_diff.h"

#include "core/simd/divide_by_constant.h"

#if defined(__i386__) || defined(__x86_64__)
#include "core/x86/cpu_features.h"
#endif

using namespace noise_reducer;

namespace {

// The loop starts at 1 because the reference itself is the portable kernel, and running it would
// only compare that function with itself. Each available SIMD level is checked through its own
// kernel pointer, then the public entry is checked once at whichever level is active.
TEST(KernelDifferential, EveryAvailableLevelAndTheDispatchedEntryMatchPortable) {
    // One seed serves all the runs of this test, so a case that fails at one level can be compared
    // with the same case at another. Printing it makes a run with a fresh seed repeatable.
    const uint64_t seed = KernelDiffSeed();
    std::printf("seed %llu (replay with NOISE_REDUCER_TEST_SEED=%llu)\n", (unsigned long long)seed,
                (unsigned long long)seed);
    for (int i = 1; i <= int(DetectedCpuLevel()); ++i) {
        const CpuLevel level = CpuLevel(i);
        EXPECT_EQ(RunKernelDifferential(ReduceNoiseKernelFor(level), CpuLevelName(level), seed, stdout), 0)
            << CpuLevelName(level);
    }
    // The string is named rather than built inside the call because its characters are used twice,
    // as the kernel name and in the failure message.
    const std::string name = std::string("ReduceNoise at ") + CpuLevelName(ActiveCpuLevel());
    EXPECT_EQ(RunKernelDifferential(ReduceNoise, name.c_str(), seed, stdout), 0) << name;
}

TEST(KernelDifferential, FrameOnlyEntryOfEveryLevelAndTheDispatchedOneMatchPortable) {
    const uint64_t seed = KernelDiffSeed();
    std::printf("seed %llu (replay with NOISE_REDUCER_TEST_SEED=%llu)\n", (unsigned long long)seed,
                (unsigned long long)seed);
    // Unlike the full-entry test, this starts at level 0: the portable frame-only kernel is a
    // different function from the ReduceNoisePortable reference, so it needs checking too.
    for (int i = 0; i <= int(DetectedCpuLevel()); ++i) {
        const CpuLevel level = CpuLevel(i);
        EXPECT_EQ(RunFrameOnlyDifferential(ReduceNoiseFrameOnlyKernelFor(level), CpuLevelName(level), seed, stdout), 0)
            << CpuLevelName(level);
    }
    const std::string name = std::string("dispatched at ") + CpuLevelName(ActiveCpuLevel());
    EXPECT_EQ(RunFrameOnlyDifferential(ReduceNoiseFrameOnly, name.c_str(), seed, stdout), 0) << name;
}

TEST(KernelDifferential, OutOfPlaceEntryOfEveryLevelAndTheDispatchedOneMatchPortable) {
    const uint64_t seed = KernelDiffSeed();
    std::printf("seed %llu (replay with NOISE_REDUCER_TEST_SEED=%llu)\n", (unsigned long long)seed,
                (unsigned long long)seed);
    // Level 0 is included here as well, since the portable out-of-place kernel is separate code
    // from the reference.
    for (int i = 0; i <= int(DetectedCpuLevel()); ++i) {
        const CpuLevel level = CpuLevel(i);
        EXPECT_EQ(RunOutOfPlaceDifferential(ReduceNoiseOutOfPlaceKernelFor(level), CpuLevelName(level), seed, stdout),
                  0)
            << CpuLevelName(level);
    }
    // The active level can be lower than the detected one when a level was forced, so the name
    // records the level that the dispatched entry really used.
    const std::string name = std::string("dispatched at ") + CpuLevelName(ActiveCpuLevel());
    EXPECT_EQ(RunOutOfPlaceDifferential(ReduceNoiseFrameOnlyOutOfPlace, name.c_str(), seed, stdout), 0) << name;
}

TEST(Dispatch, ActiveLevelRunsItsOwnKernel) {
    const CpuLevel active = ActiveCpuLevel();
    // This is fatal because the lookups give null above the detected level, and the comparisons
    // below would then say nothing about a real kernel.
    ASSERT_LE(int(active), int(DetectedCpuLevel()));
    EXPECT_EQ(ActiveReduceNoiseKernel(), ReduceNoiseKernelFor(active));
    EXPECT_EQ(ActiveReduceNoiseFrameOnlyKernel(), ReduceNoiseFrameOnlyKernelFor(active));
    EXPECT_EQ(ActiveReduceNoiseOutOfPlaceKernel(), ReduceNoiseOutOfPlaceKernelFor(active));
    EXPECT_EQ(ReduceNoiseKernelFor(CpuLevel::Portable), ReduceNoisePortable);
    EXPECT_EQ(ReduceNoiseFrameOnlyKernelFor(CpuLevel::Portable), ReduceNoiseFrameOnlyPortable);
    EXPECT_EQ(ReduceNoiseOutOfPlaceKernelFor(CpuLevel::Portable), ReduceNoiseFrameOnlyOutOfPlacePortable);
    // Every level has kernels of its own: a level that ran another level's
    // kernel would make the differential test compare it with itself.
    for (int i = 0; i <= int(DetectedCpuLevel()); ++i) {
        // With j below i, each pair of levels is compared once: a detected level of 3 gives 1 + 2
        // + 3 = 6 pairs. Two missing kernels would also fail here, as null equals null.
        for (int j = 0; j < i; ++j) {
            EXPECT_NE(ReduceNoiseKernelFor(CpuLevel(i)), ReduceNoiseKernelFor(CpuLevel(j)))
                << CpuLevelName(CpuLevel(i)) << " runs the kernel of " << CpuLevelName(CpuLevel(j));
            EXPECT_NE(ReduceNoiseFrameOnlyKernelFor(CpuLevel(i)), ReduceNoiseFrameOnlyKernelFor(CpuLevel(j)))
                << CpuLevelName(CpuLevel(i)) << " runs the frame-only kernel of " << CpuLevelName(CpuLevel(j));
            EXPECT_NE(ReduceNoiseOutOfPlaceKernelFor(CpuLevel(i)), ReduceNoiseOutOfPlaceKernelFor(CpuLevel(j)))
                << CpuLevelName(CpuLevel(i)) << " runs the out-of-place kernel of " << CpuLevelName(CpuLevel(j));
        }
    }
    // A forced run must really be at the forced level.
    const char* forced = std::getenv("NOISE_REDUCER_CPU");
    // An empty value counts as not forced. Nothing in this test applies the variable, so the check
    // holds only if it was applied before the test ran.
    if (forced != nullptr && *forced != '\0') {
        EXPECT_STREQ(CpuLevelName(active), forced);
    }
}

// The active level is state shared by the whole process, and this test steps it through every
// level. The loop uses only non-fatal checks, so that a failure in it still reaches the call that
// restores the level for later tests.
TEST(Dispatch, EveryLevelUpToTheDetectedOneHasAKernelAndNoneAbove) {
    const CpuLevel before = ActiveCpuLevel();
    // One past the table too: a level this build does not have.
    for (int i = 0; i <= CpuLevelCount(); ++i) {
        const CpuLevel level = CpuLevel(i);
        const bool available = i <= int(DetectedCpuLevel());
        EXPECT_EQ(ReduceNoiseKernelFor(level) != nullptr, available) << CpuLevelName(level);
        EXPECT_EQ(ReduceNoiseFrameOnlyKernelFor(level) != nullptr, available) << CpuLevelName(level);
        EXPECT_EQ(ReduceNoiseOutOfPlaceKernelFor(level) != nullptr, available) << CpuLevelName(level);
        // Taken anew on each pass, because earlier passes move the level. With a detected level of
        // 2 and a count of 4, passes 0 to 2 succeed and leave level 2 active; passes 3 and 4 are
        // refused and must leave it at 2.
        const CpuLevel activeBefore = ActiveCpuLevel();
        EXPECT_EQ(ForceCpuLevel(level), available) << CpuLevelName(level);
        // A refused level changes nothing.
        EXPECT_EQ(ActiveCpuLevel(), available ? level : activeBefore) << CpuLevelName(level);
        if (available) {
            EXPECT_EQ(ActiveReduceNoiseKernel(), ReduceNoiseKernelFor(level));
            EXPECT_EQ(ActiveReduceNoiseFrameOnlyKernel(), ReduceNoiseFrameOnlyKernelFor(level));
            EXPECT_EQ(ActiveReduceNoiseOutOfPlaceKernel(), ReduceNoiseOutOfPlaceKernelFor(level));
        }
    }
    EXPECT_STREQ(CpuLevelName(CpuLevel(CpuLevelCount())), "unknown");
    ASSERT_TRUE(ForceCpuLevel(before));
    CpuLevel parsed;
    // Names match by exact case, and an empty or null name is refused. The output is not read
    // after these failures, so it may stay uninitialised.
    EXPECT_FALSE(ParseCpuLevel("PORTABLE", &parsed));
    EXPECT_FALSE(ParseCpuLevel("", &parsed));
    EXPECT_FALSE(ParseCpuLevel(nullptr, &parsed));
    // The placeholder name of an out-of-range level must not parse back into a level.
    EXPECT_FALSE(ParseCpuLevel("unknown", &parsed));
    // This runs to the count of levels in the build, not to the detected one: parsing a name does
    // not depend on what the CPU supports.
    for (int i = 0; i < CpuLevelCount(); ++i) {
        ASSERT_TRUE(ParseCpuLevel(CpuLevelName(CpuLevel(i)), &parsed));
        EXPECT_EQ(parsed, CpuLevel(i));
    }
    // Position 0 means the list of choices begins with this name; a missing name would give npos
    // and fail.
    EXPECT_EQ(CpuLevelChoices().find("portable"), 0u);
}

TEST(Dispatch, EnvironmentForcesOnlyLevelsTheCpuHas) {
    const char* saved = std::getenv("NOISE_REDUCER_CPU");
    // The text is copied because a later setenv or unsetenv may invalidate the pointer from
    // getenv. After that the pointer serves only to tell whether the variable was set.
    const std::string original = saved ? saved : "";
    const CpuLevel before = ActiveCpuLevel();
    std::string problem;

    // Without the variable, applying the environment succeeds and leaves the active level alone.
    ASSERT_EQ(unsetenv("NOISE_REDUCER_CPU"), 0);
    EXPECT_TRUE(ApplyCpuLevelFromEnvironment(&problem));
    EXPECT_EQ(ActiveCpuLevel(), before);

    ASSERT_EQ(setenv("NOISE_REDUCER_CPU", "portable", 1), 0);
    EXPECT_TRUE(ApplyCpuLevelFromEnvironment(&problem));
    EXPECT_EQ(ActiveCpuLevel(), CpuLevel::Portable);
    EXPECT_EQ(ActiveReduceNoiseKernel(), ReduceNoisePortable);

    // A name that is no level is refused with a message, and the level set by the previous step
    // stays active.
    ASSERT_EQ(setenv("NOISE_REDUCER_CPU", "sse3", 1), 0);
    EXPECT_FALSE(ApplyCpuLevelFromEnvironment(&problem));
    EXPECT_NE(problem.find("unknown CPU level"), std::string::npos) << problem;
    EXPECT_EQ(ActiveCpuLevel(), CpuLevel::Portable);

    // Needs a level that the build has and the CPU lacks; where the detected level is the highest
    // in the build, this part is skipped.
    if (int(DetectedCpuLevel()) + 1 < CpuLevelCount()) {
        const CpuLevel above = CpuLevel(int(DetectedCpuLevel()) + 1);
        ASSERT_EQ(setenv("NOISE_REDUCER_CPU", CpuLevelName(above), 1), 0);
        // Cleared so that the text checked below can only come from this call, not from the
        // unknown name before it.
        problem.clear();
        EXPECT_FALSE(ApplyCpuLevelFromEnvironment(&problem));
        EXPECT_NE(problem.find("supports at most"), std::string::npos) << problem;
        EXPECT_EQ(ActiveCpuLevel(), CpuLevel::Portable);
    }

    if (saved) {
        setenv("NOISE_REDUCER_CPU", original.c_str(), 1);
    } else {
        unsetenv("NOISE_REDUCER_CPU");
    }
    // The level is put back directly, not by applying the environment again, since the earlier
    // level need not have come from the variable.
    ASSERT_TRUE(ForceCpuLevel(before));
}

TEST(Dispatch, EmptyFrameIsLeftUntouchedAtEveryLevel) {
    uint8_t bytes[16];
    std::memset(bytes, 0x5A, sizeof bytes);
    for (int i = 0; i <= int(DetectedCpuLevel()); ++i) {
        // Every pointer refers to the same 16 bytes, so a write through any of them shows up in
        // the pattern check at the end of the pass.
        const NoiseReducerInstance instance{bytes, bytes, bytes, 16, 32};
        // Zero width and zero height are tried separately: a kernel that tests only one of them
        // could still enter its row or pixel loop for the other.
        EXPECT_EQ(ReduceNoiseKernelFor(CpuLevel(i))(FrameView{bytes, 0, 3, 16}, instance), 0);
        EXPECT_EQ(ReduceNoiseKernelFor(CpuLevel(i))(FrameView{bytes, 3, 0, 16}, instance), 0);
        // No scratch is needed, nor looked at, for an empty frame.
        const RowScratch none{nullptr, 0};
        EXPECT_EQ(ReduceNoiseFrameOnlyKernelFor(CpuLevel(i))(FrameView{bytes, 0, 3, 16}, 16, 32, none), 0);
        EXPECT_EQ(ReduceNoiseFrameOnlyKernelFor(CpuLevel(i))(FrameView{bytes, 3, 0, 16}, 16, 32, none), 0);
        const BandEdges edges{bytes, bytes};
        EXPECT_EQ(ReduceNoiseOutOfPlaceKernelFor(CpuLevel(i))(ConstFrameView{bytes, 0, 3, 16},
                                                              FrameView{bytes, 0, 3, 16}, edges, 16, 32, none),
                  0);
        EXPECT_EQ(ReduceNoiseOutOfPlaceKernelFor(CpuLevel(i))(ConstFrameView{bytes, 3, 0, 16},
                                                              FrameView{bytes, 3, 0, 16}, edges, 16, 32, none),
                  0);
        for (uint8_t b : bytes) ASSERT_EQ(b, 0x5A) << CpuLevelName(CpuLevel(i));
    }
}

#if defined(__i386__) || defined(__x86_64__)
// CPUID and XGETBV as the core reads them, against the compiler's own
// reading of the same CPU and operating system; and each level's name runs
// only where its test passes.
TEST(CpuFeatures, AgreeWithTheCompilersDetection) {
    __builtin_cpu_init();
    EXPECT_EQ(CpuHasSse2(), bool(__builtin_cpu_supports("sse2")));
    EXPECT_EQ(CpuHasAvx2(), bool(__builtin_cpu_supports("avx2")));
    // This level counts as present only with all three extensions, F, BW and VL; a CPU with F
    // alone must not report it.
    EXPECT_EQ(CpuHasAvx512(), __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                                  __builtin_cpu_supports("avx512vl"));
    const struct {
        const char* name;
        bool present;
    } levels[] = {{"sse2", CpuHasSse2()}, {"avx2", CpuHasAvx2()}, {"avx512", CpuHasAvx512()}};
    for (const auto& l : levels) {
        CpuLevel level;
        if (!ParseCpuLevel(l.name, &level)) continue;  // not in this build
        // Relies on the levels being ordered: a level is usable exactly when it is not above the
        // detected one, so that must match the CPU's own feature test.
        EXPECT_EQ(int(level) <= int(DetectedCpuLevel()), l.present) << l.name;
    }
}
#endif

// The check is exhaustive: 255 divisors times 65026 numerators, about 16.6 million divisions.
// Fatal assertions stop at the first mismatch instead of printing one for each numerator.
TEST(BandDivision, MultiplyAndShiftIsExactForEveryDivisorAndNumerator) {
    for (uint32_t d = 1; d < 256; ++d) {
        const DivisionByMultiply& m = kDivisionTable.byDivisor[d];
        // A zero multiplier marks a divisor for which the table holds no usable form.
        ASSERT_NE(m.multiplier, 0) << "no form found for divisor " << d;
        ASSERT_LE(m.add, 1);
        ASSERT_LE(m.shift, 15);
        for (uint32_t n = 0; n <= 255 * 255; ++n) {
            // The numerator plus the form's addend must fit in 16 unsigned bits. The largest case
            // is 255 * 255 + 1 = 65026, below 65535; a larger addend or numerator range would have
            // to keep this bound.
            ASSERT_LE(n + m.add, 0xFFFFu);
            ASSERT_EQ(DivideByMultiply(n, m), n / d) << n << " / " << d;
        }
    }
}

}  // namespace
