// SPDX-License-Identifier: GPL-2.0-or-later
// The rule from a noise level to a threshold pair: the measured levels give
// their pairs, more noise never gives a smaller threshold, the low threshold
// never passes the high one, and levels that say nothing leave frames alone.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "settings/noise_rule.h"

using namespace noise_reducer;

namespace {

TEST(NoiseRule, MeasuredLevelsAndBetween) {
    const struct {
        double sigma;
        int low, high;
    } cases[] = {
        {1.0, 1, 2},      {2.0, 7, 11},     {4.0, 12, 30},    {8.0, 25, 73},    {16.0, 57, 157}, {24.0, 96, 236},
        {32.0, 151, 255}, {0.5, 1, 1},      {1.5, 4, 7},      {2.5, 8, 12},     {3.0, 8, 12},    {3.5, 10, 21},
        {10.0, 33, 94},   {28.0, 124, 246}, {40.0, 189, 255}, {64.0, 255, 255},
    };
    for (const auto& c : cases) {
        const ThresholdPair p = ThresholdsForNoise(c.sigma);
        EXPECT_EQ(p.low, c.low) << "sigma " << c.sigma;
        EXPECT_EQ(p.high, c.high) << "sigma " << c.sigma;
    }
}

TEST(NoiseRule, GrowsWithTheNoiseAndKeepsLowAtOrBelowHigh) {
    ThresholdPair last = ThresholdsForNoise(0.0);
    for (int i = 1; i <= 6400; ++i) {
        const double sigma = i / 100.0;
        const ThresholdPair p = ThresholdsForNoise(sigma);
        ASSERT_GE(p.low, last.low) << "sigma " << sigma;
        ASSERT_GE(p.high, last.high) << "sigma " << sigma;
        ASSERT_LE(p.low, p.high) << "sigma " << sigma;
        last = p;
    }
}

TEST(NoiseRule, NoNoiseLeavesFramesAlone) {
    for (double sigma : {0.0, -1.0, -std::numeric_limits<double>::infinity(), std::nan("")}) {
        const ThresholdPair p = ThresholdsForNoise(sigma);
        EXPECT_EQ(p.low, 0) << sigma;
        EXPECT_EQ(p.high, 0) << sigma;
    }
    const ThresholdPair huge = ThresholdsForNoise(std::numeric_limits<double>::infinity());
    EXPECT_EQ(huge.low, 255);
    EXPECT_EQ(huge.high, 255);
}

// A level is shown to one decimal; every finite level, however large, stays
// finite (the largest ones are whole numbers already), others show as 0.
TEST(NoiseRule, ShownLevelIsTheLevelToOneDecimal) {
    const double largest = std::numeric_limits<double>::max();
    const struct {
        double sigma, shown;
    } cases[] = {
        {4.14, 4.1},
        {4.15, 4.2},
        {0.04, 0.0},
        {-2.26, -2.3},
        {1e15 + 0.25, 1e15 + 0.2},
        {4503599627370497.0, 4503599627370497.0},
        {2e307, 2e307},
        {largest, largest},
        {-largest, -largest},
        {std::nan(""), 0.0},
        {std::numeric_limits<double>::infinity(), 0.0},
    };
    for (const auto& c : cases) EXPECT_EQ(ShownNoiseLevel(c.sigma), c.shown) << c.sigma;
}

}  // namespace
