// The SIMD kernels and their dispatch: every available level gives the
// portable core's bytes (tests/core/kernel_diff.cpp), with the full entry
// and with the frame-only one, the level under test is
// really that level's kernel, and the band's division by multiply-and-shift
// is exact for every divisor and numerator the blend can produce.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/cpu_environment.h"
#include "core/cpu_level.h"
#include "core/noise_reducer.h"
#include "tests/core/kernel_diff.h"

#if defined(NOISE_REDUCER_X86_KERNELS)
#include "core/x86/divide_by_constant.h"
#include "core/x86/kernels.h"
#endif

using namespace noise_reducer;

namespace {

TEST(KernelDifferential, EveryAvailableLevelAndTheDispatchedEntryMatchPortable) {
    const uint64_t seed = KernelDiffSeed();
    std::printf("seed %llu (replay with NOISE_REDUCER_TEST_SEED=%llu)\n", (unsigned long long)seed,
                (unsigned long long)seed);
    for (int i = 1; i <= int(DetectedCpuLevel()); ++i) {
        const CpuLevel level = CpuLevel(i);
        EXPECT_EQ(RunKernelDifferential(ReduceNoiseKernelFor(level), CpuLevelName(level), seed, stdout), 0)
            << CpuLevelName(level);
    }
    const std::string name = std::string("ReduceNoise at ") + CpuLevelName(ActiveCpuLevel());
    EXPECT_EQ(RunKernelDifferential(ReduceNoise, name.c_str(), seed, stdout), 0) << name;
}

TEST(KernelDifferential, FrameOnlyEntryOfEveryLevelAndTheDispatchedOneMatchPortable) {
    const uint64_t seed = KernelDiffSeed();
    std::printf("seed %llu (replay with NOISE_REDUCER_TEST_SEED=%llu)\n", (unsigned long long)seed,
                (unsigned long long)seed);
    for (int i = 0; i <= int(DetectedCpuLevel()); ++i) {
        const CpuLevel level = CpuLevel(i);
        EXPECT_EQ(RunFrameOnlyDifferential(ReduceNoiseFrameOnlyKernelFor(level), CpuLevelName(level), seed, stdout), 0)
            << CpuLevelName(level);
    }
    const std::string name = std::string("dispatched at ") + CpuLevelName(ActiveCpuLevel());
    EXPECT_EQ(RunFrameOnlyDifferential(ReduceNoiseFrameOnly, name.c_str(), seed, stdout), 0) << name;
}

TEST(Dispatch, ActiveLevelRunsItsOwnKernel) {
    const CpuLevel active = ActiveCpuLevel();
    ASSERT_LE(int(active), int(DetectedCpuLevel()));
    EXPECT_EQ(ActiveReduceNoiseKernel(), ReduceNoiseKernelFor(active));
    ReduceNoiseKernel expected = ReduceNoisePortable;
#if defined(NOISE_REDUCER_X86_KERNELS)
    if (active == CpuLevel::Sse2) expected = ReduceNoiseSse2;
    if (active == CpuLevel::Avx2) expected = ReduceNoiseAvx2;
#else
    EXPECT_EQ(DetectedCpuLevel(), CpuLevel::Portable) << "a build without SIMD kernels claims a SIMD level";
#endif
    EXPECT_EQ(ActiveReduceNoiseKernel(), expected) << "level " << CpuLevelName(active) << " runs another kernel";
    EXPECT_EQ(ActiveReduceNoiseFrameOnlyKernel(), ReduceNoiseFrameOnlyKernelFor(active));
    ReduceNoiseFrameOnlyKernel expectedFrameOnly = ReduceNoiseFrameOnlyPortable;
#if defined(NOISE_REDUCER_X86_KERNELS)
    if (active == CpuLevel::Sse2) expectedFrameOnly = ReduceNoiseFrameOnlySse2;
    if (active == CpuLevel::Avx2) expectedFrameOnly = ReduceNoiseFrameOnlyAvx2;
#endif
    EXPECT_EQ(ActiveReduceNoiseFrameOnlyKernel(), expectedFrameOnly)
        << "level " << CpuLevelName(active) << " runs another frame-only kernel";
    // A forced run must really be at the forced level.
    const char* forced = std::getenv("NOISE_REDUCER_CPU");
    if (forced != nullptr && *forced != '\0') {
        EXPECT_STREQ(CpuLevelName(active), forced);
    }
}

TEST(Dispatch, EveryLevelUpToTheDetectedOneHasAKernelAndNoneAbove) {
    const CpuLevel before = ActiveCpuLevel();
    for (int i = 0; i <= int(CpuLevel::Avx2); ++i) {
        const CpuLevel level = CpuLevel(i);
        const bool available = i <= int(DetectedCpuLevel());
        EXPECT_EQ(ReduceNoiseKernelFor(level) != nullptr, available) << CpuLevelName(level);
        EXPECT_EQ(ReduceNoiseFrameOnlyKernelFor(level) != nullptr, available) << CpuLevelName(level);
        const CpuLevel activeBefore = ActiveCpuLevel();
        EXPECT_EQ(ForceCpuLevel(level), available) << CpuLevelName(level);
        // A refused level changes nothing.
        EXPECT_EQ(ActiveCpuLevel(), available ? level : activeBefore) << CpuLevelName(level);
        if (available) {
            EXPECT_EQ(ActiveReduceNoiseKernel(), ReduceNoiseKernelFor(level));
            EXPECT_EQ(ActiveReduceNoiseFrameOnlyKernel(), ReduceNoiseFrameOnlyKernelFor(level));
        }
    }
    ASSERT_TRUE(ForceCpuLevel(before));
    CpuLevel parsed;
    EXPECT_FALSE(ParseCpuLevel("AVX2", &parsed));
    EXPECT_FALSE(ParseCpuLevel("", &parsed));
    EXPECT_FALSE(ParseCpuLevel(nullptr, &parsed));
    for (CpuLevel l : {CpuLevel::Portable, CpuLevel::Sse2, CpuLevel::Avx2}) {
        ASSERT_TRUE(ParseCpuLevel(CpuLevelName(l), &parsed));
        EXPECT_EQ(parsed, l);
    }
}

TEST(Dispatch, EnvironmentForcesOnlyLevelsTheCpuHas) {
    const char* saved = std::getenv("NOISE_REDUCER_CPU");
    const std::string original = saved ? saved : "";
    const CpuLevel before = ActiveCpuLevel();
    std::string problem;

    ASSERT_EQ(unsetenv("NOISE_REDUCER_CPU"), 0);
    EXPECT_TRUE(ApplyCpuLevelFromEnvironment(&problem));
    EXPECT_EQ(ActiveCpuLevel(), before);

    ASSERT_EQ(setenv("NOISE_REDUCER_CPU", "portable", 1), 0);
    EXPECT_TRUE(ApplyCpuLevelFromEnvironment(&problem));
    EXPECT_EQ(ActiveCpuLevel(), CpuLevel::Portable);
    EXPECT_EQ(ActiveReduceNoiseKernel(), ReduceNoisePortable);

    ASSERT_EQ(setenv("NOISE_REDUCER_CPU", "sse3", 1), 0);
    EXPECT_FALSE(ApplyCpuLevelFromEnvironment(&problem));
    EXPECT_NE(problem.find("unknown CPU level"), std::string::npos) << problem;
    EXPECT_EQ(ActiveCpuLevel(), CpuLevel::Portable);

    if (DetectedCpuLevel() != CpuLevel::Avx2) {
        ASSERT_EQ(setenv("NOISE_REDUCER_CPU", "avx2", 1), 0);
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
    ASSERT_TRUE(ForceCpuLevel(before));
}

TEST(Dispatch, EmptyFrameIsLeftUntouchedAtEveryLevel) {
    uint8_t bytes[16];
    std::memset(bytes, 0x5A, sizeof bytes);
    for (int i = 0; i <= int(DetectedCpuLevel()); ++i) {
        const NoiseReducerInstance instance{bytes, bytes, bytes, 16, 32};
        EXPECT_EQ(ReduceNoiseKernelFor(CpuLevel(i))(FrameView{bytes, 0, 3, 16}, instance), 0);
        EXPECT_EQ(ReduceNoiseKernelFor(CpuLevel(i))(FrameView{bytes, 3, 0, 16}, instance), 0);
        // No scratch is needed, nor looked at, for an empty frame.
        const RowScratch none{nullptr, 0};
        EXPECT_EQ(ReduceNoiseFrameOnlyKernelFor(CpuLevel(i))(FrameView{bytes, 0, 3, 16}, 16, 32, none), 0);
        EXPECT_EQ(ReduceNoiseFrameOnlyKernelFor(CpuLevel(i))(FrameView{bytes, 3, 0, 16}, 16, 32, none), 0);
        for (uint8_t b : bytes) ASSERT_EQ(b, 0x5A) << CpuLevelName(CpuLevel(i));
    }
}

#if defined(NOISE_REDUCER_X86_KERNELS)
TEST(BandDivision, MultiplyAndShiftIsExactForEveryDivisorAndNumerator) {
    for (uint32_t d = 1; d < 256; ++d) {
        const DivisionByMultiply& m = kDivisionTable.byDivisor[d];
        ASSERT_NE(m.multiplier, 0) << "no form found for divisor " << d;
        ASSERT_LE(m.add, 1);
        ASSERT_LE(m.shift, 15);
        for (uint32_t n = 0; n <= 255 * 255; ++n) {
            ASSERT_LE(n + m.add, 0xFFFFu);
            ASSERT_EQ(DivideByMultiply(n, m), n / d) << n << " / " << d;
        }
    }
}
#endif

}  // namespace
