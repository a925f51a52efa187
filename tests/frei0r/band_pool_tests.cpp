// SPDX-License-Identifier: GPL-2.0-or-later
// The plug-in's band pool on its own: how many bands a frame gets, how
// NOISE_REDUCER_THREADS is read, that every band of a job runs exactly once
// (pooled or not, from many callers at once, while shares come and go), and
// that the bands of one job really run on more than one thread.
#include "frei0r/band_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/frei0r/thread_setting.h"

namespace {

using noise_reducer::frei0r::AcquireBandPool;
using noise_reducer::frei0r::BandJob;
using noise_reducer::frei0r::BandThreadCount;
using noise_reducer::frei0r::FramePlan;
using noise_reducer::frei0r::ReleaseBandPool;
using noise_reducer::frei0r::RunBands;

TEST(BandPool, FramesGetBandsByTheirSize) {
    struct Case {
        uint32_t width, height;
        unsigned threads;
        uint32_t bands;
    };
    // Frames worth several threads (one per 2^18 pixels, as many as asked)
    // get three bands per thread, of 16 rows at least.
    const Case cases[] = {
        {1, 1, 4, 1},
        {640, 480, 1, 1},
        {640, 480, 4, 1},  // small frames: none
        {1024, 511, 4, 1},
        {1024, 512, 4, 6},
        {1280, 720, 4, 9},
        {1920, 1080, 4, 12},
        {1920, 1080, 2, 6},
        {1920, 1080, 3, 9},
        {1920, 1080, 1, 1},
        {3840, 2160, 4, 12},
        {3840, 2160, 64, 93},
        {1920, 1080, 64, 21},
        {65536, 31, 4, 1},  // too few rows for two
        {65536, 32, 4, 2},
        {65536, 64, 4, 4},  // four threads' worth, but rows for four bands only
        {8, 1u << 20, 4, 12},
        {UINT32_MAX / 4, 1, 4, 1},
        {UINT32_MAX / 4, UINT32_MAX, 64, 192},  // no overflow, and never more than the most
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FramePlan(c.width, c.height, c.threads).count, c.bands)
            << c.width << "x" << c.height << " on " << c.threads << " threads";
    }
}

TEST(BandPool, ThreadsComeFromTheEnvironmentWhenTheyAreANumberItCanUse) {
    frei0rtest::ThreadSetting setting(nullptr);
    const unsigned fallback = BandThreadCount();
    EXPECT_GE(fallback, 1u);
    EXPECT_LE(fallback, 4u);
    struct Case {
        const char* text;
        unsigned threads;  // 0: the default
    };
    const Case cases[] = {
        {"1", 1}, {"2", 2},  {"4", 4},  {"16", 16}, {"64", 64}, {"007", 7}, {"0", 0},   {"65", 0},
        {"", 0},  {"-2", 0}, {"3x", 0}, {" 3", 0},  {"3 ", 0},  {"+3", 0},  {"abc", 0}, {"99999999999999999999", 0}};
    for (const Case& c : cases) {
        frei0rtest::ThreadSetting set(c.text);
        EXPECT_EQ(BandThreadCount(), c.threads != 0 ? c.threads : fallback)
            << "NOISE_REDUCER_THREADS='" << c.text << "'";
    }
}

// A job whose bands count how often each one ran.
struct CountingJob {
    explicit CountingJob(uint32_t bands) : runs(bands) {
        job.run = [](void* context, uint32_t band) {
            auto* self = static_cast<CountingJob*>(context);
            self->runs[band].fetch_add(1);
            // A little work, so that bands overlap.
            volatile uint32_t sink = 0;
            for (uint32_t i = 0; i < 2000; ++i) sink = sink + i;
        };
        job.context = this;
        job.count = bands;
    }
    bool EachRanOnce() const {
        for (const auto& r : runs) {
            if (r.load() != 1) return false;
        }
        return true;
    }
    std::vector<std::atomic<uint32_t>> runs;
    BandJob job{};
};

TEST(BandPool, EveryBandRunsOnceWithOrWithoutThePool) {
    for (const bool pooled : {false, true}) {
        const noise_reducer::frei0r::BandPoolShare share = pooled ? AcquireBandPool(4) : 0;
        if (pooled) {
            ASSERT_NE(share, 0u) << "no thread could be started";
        }
        for (uint32_t bands : {1u, 2u, 3u, 4u, 5u, 17u, 64u}) {
            for (int round = 0; round < 3; ++round) {
                CountingJob counting(bands);
                RunBands(&counting.job, pooled);
                EXPECT_TRUE(counting.EachRanOnce()) << bands << " bands, pooled " << pooled;
            }
        }
        if (pooled) ReleaseBandPool(share);
    }
}

TEST(BandPool, ManyCallersShareTheWorkersWhileSharesComeAndGo) {
    // As MLT's real_time=-N runs instances: callers on threads of their own,
    // each with its share, jobs overlapping; shares are taken and given back
    // meanwhile, and the pool is started and stopped again several times.
    for (int cycle = 0; cycle < 3; ++cycle) {
        constexpr int kCallers = 6;
        constexpr int kJobs = 200;
        std::atomic<int> wrong{0};
        std::vector<std::thread> callers;
        for (int c = 0; c < kCallers; ++c) {
            callers.emplace_back([c, &wrong] {
                const auto share = AcquireBandPool(3);
                if (share == 0) {
                    wrong.fetch_add(1);
                    return;
                }
                for (int j = 0; j < kJobs; ++j) {
                    CountingJob counting(1 + uint32_t(c + j) % 6);
                    RunBands(&counting.job, true);
                    if (!counting.EachRanOnce()) wrong.fetch_add(1);
                    if (j % 50 == 49) {
                        // Another instance comes and goes.
                        if (const auto other = AcquireBandPool(3)) ReleaseBandPool(other);
                    }
                }
                ReleaseBandPool(share);
            });
        }
        for (std::thread& t : callers) t.join();
        EXPECT_EQ(wrong.load(), 0) << "cycle " << cycle;
    }
}

TEST(BandPool, TheBandsOfOneJobRunOnSeveralThreads) {
    // Each band waits until the other has started (for at most a minute):
    // with one thread only, the first band would wait for the minute.
    const auto share = AcquireBandPool(2);
    ASSERT_NE(share, 0u);
    struct Meeting {
        std::atomic<int> started{0};
        std::atomic<bool> met{true};
    } meeting;
    BandJob job{};
    job.run = [](void* context, uint32_t) {
        auto* m = static_cast<Meeting*>(context);
        m->started.fetch_add(1);
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (m->started.load() < 2) {
            if (std::chrono::steady_clock::now() > until) {
                m->met = false;
                return;
            }
            std::this_thread::yield();
        }
    };
    job.context = &meeting;
    job.count = 2;
    RunBands(&job, true);
    EXPECT_TRUE(meeting.met.load()) << "the two bands never ran at the same time";
    ReleaseBandPool(share);
}

TEST(BandPool, OneThreadStartsNoWorkers) {
    EXPECT_EQ(AcquireBandPool(1), 0u);
    EXPECT_EQ(AcquireBandPool(0), 0u);
    // Nothing was taken, so there is nothing to give back; a stray release,
    // of no share or of one given back already, leaves the pool usable.
    ReleaseBandPool(0);
    const auto share = AcquireBandPool(3);
    ASSERT_NE(share, 0u);
    CountingJob counting(5);
    RunBands(&counting.job, true);
    EXPECT_TRUE(counting.EachRanOnce());
    ReleaseBandPool(share);
    ReleaseBandPool(share);
    const auto again = AcquireBandPool(3);
    ASSERT_NE(again, 0u);
    RunBands(&counting.job, true);
    ReleaseBandPool(again);
}

}  // namespace
