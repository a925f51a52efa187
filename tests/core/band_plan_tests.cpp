// SPDX-License-Identifier: GPL-2.0-or-later
// The band plan: how many bands a frame gets, that the bands of every cut
// cover the frame's rows in order, and the invariant the threads rest on:
// every band filtered with its edges gives the bytes of the whole frame, out
// of place and in place with the kept rows, whatever order the bands run in.
#include "core/band_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/noise_reducer.h"
#include "tools/split_mix64.h"

using namespace noise_reducer;

namespace {

TEST(BandPlan, BandsForThreadsAndMinimumSizes) {
    struct Case {
        uint32_t width, height;
        unsigned threads;
        uint32_t minRows;
        uint64_t minPixels;
        uint32_t bands;
    } cases[] = {
        {13, 130, 8, kMinBandRows, 0, 8},
        {13, 31, 8, kMinBandRows, 0, 1},  // too few rows for two
        {13, 32, 8, kMinBandRows, 0, 2},
        {13, 0, 8, kMinBandRows, 0, 1},    // no rows: still one band
        {13, 130, 0, kMinBandRows, 0, 1},  // no threads: one band
        {13, 130, 8, 0, 0, 8},             // no row minimum
        {1024, 511, 4, kMinBandRows, 1 << 18, 1},
        {1024, 512, 4, kMinBandRows, 1 << 18, 2},
        {1920, 1080, 64, kMinBandRows, 1 << 18, 7},
        {3840, 2160, 64, kMinBandRows, 1 << 18, 31},
        {UINT32_MAX / 4, UINT32_MAX, 64, kMinBandRows, 1 << 18, 64},  // no overflow
        {UINT32_MAX, UINT32_MAX, UINT32_MAX, 1, 0, UINT32_MAX},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PlanBands(c.width, c.height, c.threads, c.minRows, c.minPixels).count, c.bands)
            << c.width << "x" << c.height << ", " << c.threads << " threads, " << c.minRows << " rows, " << c.minPixels
            << " pixels";
    }
    struct RowsCase {
        uint32_t height, maxRows, bands;
    } byRows[] = {{1, 8, 1}, {8, 8, 1}, {9, 8, 2}, {33, 8, 5}, {33, 0, 33}, {0, 8, 1}, {UINT32_MAX, 1, UINT32_MAX}};
    for (const RowsCase& c : byRows) {
        EXPECT_EQ(PlanBandsOfRows(c.height, c.maxRows).count, c.bands) << c.height << " rows by " << c.maxRows;
    }
}

TEST(BandPlan, BandsCoverTheRowsInOrderAndDifferByAtMostOneRow) {
    for (uint32_t height : {1u, 2u, 3u, 7u, 16u, 33u, 1080u, UINT32_MAX}) {
        for (uint32_t count : {1u, 2u, 3u, 5u, 16u, 64u}) {
            if (count > height) continue;
            const BandPlan plan{height, count};
            uint32_t next = 0, least = UINT32_MAX, most = 0;
            for (uint32_t k = 0; k < count; ++k) {
                const BandRows rows = RowsOfBand(plan, k);
                ASSERT_EQ(rows.first, next) << height << " rows in " << count << ", band " << k;
                ASSERT_GT(rows.end, rows.first) << height << " rows in " << count << ", band " << k;
                least = std::min(least, rows.end - rows.first);
                most = std::max(most, rows.end - rows.first);
                next = rows.end;
            }
            EXPECT_EQ(next, height) << height << " rows in " << count;
            EXPECT_LE(most - least, 1u) << height << " rows in " << count;
        }
    }
    size_t bytes = 0;
    EXPECT_TRUE(KeptRowsBytes(BandPlan{100, 1}, 4000, &bytes));
    EXPECT_EQ(bytes, 0u);
    EXPECT_TRUE(KeptRowsBytes(BandPlan{100, 4}, 4000, &bytes));
    EXPECT_EQ(bytes, 6u * 4000);
    EXPECT_FALSE(KeptRowsBytes(BandPlan{UINT32_MAX, UINT32_MAX}, SIZE_MAX / 4, &bytes));
}

// A frame of small contrasts around a grey, so that the blend replaces,
// mixes and keeps pixels; fourth bytes random.
std::vector<uint8_t> TestFrame(uint32_t width, uint32_t height, uint64_t seed) {
    SplitMix64 random(seed);
    std::vector<uint8_t> frame(4 * size_t(width) * height);
    for (size_t i = 0; i < frame.size(); ++i) {
        frame[i] = i % 4 == 3 ? random.Byte() : uint8_t(96 + random.Below(40));
    }
    return frame;
}

TEST(BandPlan, EveryCutGivesTheBytesOfTheWholeFrame) {
    constexpr uint8_t kLow = 8, kHigh = 24;
    for (uint32_t width : {1u, 2u, 13u}) {
        size_t scratchBytes = 0;
        ASSERT_TRUE(FrameOnlyScratchBytes(width, &scratchBytes));
        std::vector<uint8_t> scratch(scratchBytes);
        const RowScratch rowScratch{scratch.data(), scratch.size()};
        const int32_t pitch = int32_t(4 * width);
        for (uint32_t height : {1u, 2u, 3u, 4u, 7u, 16u, 33u}) {
            const std::vector<uint8_t> input = TestFrame(width, height, width * 1000 + height);
            std::vector<uint8_t> want = input;
            ASSERT_EQ(ReduceNoiseFrameOnly(FrameView{want.data(), width, height, pitch}, kLow, kHigh, rowScratch), 0);
            for (uint32_t count = 1; count <= height && count <= 9; ++count) {
                const BandPlan plan{height, count};
                const ConstFrameView in{input.data(), width, height, pitch};
                const std::string what =
                    std::to_string(width) + "x" + std::to_string(height) + " in " + std::to_string(count) + " bands";
                // Out of place: the edges are the input's own rows.
                std::vector<uint8_t> out(input.size(), 0xEE);
                const FrameView outView{out.data(), width, height, pitch};
                for (uint32_t k = 0; k < count; ++k) {
                    const BandRows rows = RowsOfBand(plan, k);
                    ASSERT_EQ(
                        ReduceNoiseFrameOnlyOutOfPlace(BandOf(in, rows), BandOf(outView, rows),
                                                       EdgesOfBand(plan, k, in, nullptr), kLow, kHigh, rowScratch),
                        0);
                }
                EXPECT_EQ(out, want) << what << ", out of place";
                // In place, bottom band first and top band first: the kept
                // rows stand for the rows the other bands have written.
                for (bool bottomFirst : {true, false}) {
                    std::vector<uint8_t> frame = input;
                    const FrameView view{frame.data(), width, height, pitch};
                    const ConstFrameView before{frame.data(), width, height, pitch};
                    size_t keptBytes = 0;
                    ASSERT_TRUE(KeptRowsBytes(plan, 4 * size_t(width), &keptBytes));
                    std::vector<uint8_t> kept(keptBytes);
                    KeepNeighbourRows(plan, before, kept.data());
                    for (uint32_t i = 0; i < count; ++i) {
                        const uint32_t k = bottomFirst ? count - 1 - i : i;
                        const BandRows rows = RowsOfBand(plan, k);
                        ASSERT_EQ(ReduceNoiseFrameOnlyOutOfPlace(BandOf(before, rows), BandOf(view, rows),
                                                                 EdgesOfBand(plan, k, before, kept.data()), kLow, kHigh,
                                                                 rowScratch),
                                  0);
                    }
                    EXPECT_EQ(frame, want)
                        << what << ", in place, " << (bottomFirst ? "bottom" : "top") << " band first";
                }
            }
        }
    }
}

}  // namespace
