// SPDX-License-Identifier: GPL-2.0-or-later
// What the thresholds mean, without a host: every pair's Config text reads
// back as the same pair, the reader's accepted forms and its refusals, and
// the low-8-bit rule at the edges of the 32-bit range.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "settings/thresholds.h"

using namespace noise_reducer;

namespace {

// Walks all 65,536 pairs through FormatConfigText and back through ParseConfigText. The buffer has
// one char beyond kLongestConfigText for the terminating null, which the returned length must
// leave out: 16 and 32 give "Config(16, 32)" and 14.
TEST(ConfigText, EveryPairReadsBackAsItself) {
    for (unsigned low = 0; low < 256; ++low) {
        for (unsigned high = 0; high < 256; ++high) {
            char text[kLongestConfigText + 1];
            const size_t length = FormatConfigText(uint8_t(low), uint8_t(high), text);
            const std::string want = "Config(" + std::to_string(low) + ", " + std::to_string(high) + ")";
            ASSERT_EQ(std::string(text), want);
            ASSERT_EQ(length, want.size());
            uint8_t l = 0, h = 0;
            ASSERT_TRUE(ParseConfigText(text, &l, &h)) << text;
            ASSERT_EQ(l, low);
            ASSERT_EQ(h, high);
        }
    }
}

TEST(ConfigText, AcceptedFormsAndRefusals) {
    struct Case {
        const char* text;
        bool accepted;
        uint8_t low, high;
    };
    // Accepted numbers need only fit a signed 32-bit integer, and their low 8 bits are kept: 300
    // is 256 + 44, so 44, and 1000 is 3 * 256 + 232, so 232. One past either end of that range is
    // refused. A minus must touch its digits, and a single closing semicolon is allowed.
    const Case cases[] = {
        {"Config(300, -1)", true, 44, 255},
        {" \tConfig ( 1000 ,\t-256 ) ; ", true, 232, 0},
        {"Config(-2147483648, 2147483647)", true, 0, 255},
        {"Config(007,0)", true, 7, 0},
        {"Config(2147483648, 0)", false, 0, 0},
        {"Config(0, -2147483649)", false, 0, 0},
        {"Config(16, 32", false, 0, 0},
        {"Config(16)", false, 0, 0},
        {"Config(+1, 2)", false, 0, 0},
        {"Config(- 1, 2)", false, 0, 0},
        {"Config(1, 2);;", false, 0, 0},
        {"Config(1, 2) x", false, 0, 0},
        {"config(1, 2)", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const Case& c : cases) {
        // Marker values that differ from each other show that a refusal writes neither output,
        // even for "Config(16, 32", where both numbers are readable before the text breaks off.
        uint8_t low = 0xAB, high = 0xCD;
        EXPECT_EQ(ParseConfigText(c.text, &low, &high), c.accepted) << c.text;
        EXPECT_EQ(low, c.accepted ? c.low : 0xAB) << c.text;
        EXPECT_EQ(high, c.accepted ? c.high : 0xCD) << c.text;
    }
}

// The conversion wraps and does not clamp: 256 gives 0, not 255, and INT32_MAX, 0x7FFFFFFF, gives
// 255.
TEST(Thresholds, ScriptIntegersKeepTheirLow8Bits) {
    EXPECT_EQ(ThresholdFromScriptInteger(0), 0);
    EXPECT_EQ(ThresholdFromScriptInteger(255), 255);
    EXPECT_EQ(ThresholdFromScriptInteger(256), 0);
    EXPECT_EQ(ThresholdFromScriptInteger(-1), 255);
    EXPECT_EQ(ThresholdFromScriptInteger(-256), 0);
    EXPECT_EQ(ThresholdFromScriptInteger(INT32_MIN), 0);
    EXPECT_EQ(ThresholdFromScriptInteger(INT32_MAX), 255);
    EXPECT_EQ(kDefaultLowThreshold, 16);
    EXPECT_EQ(kDefaultHighThreshold, 32);
}

}  // namespace
