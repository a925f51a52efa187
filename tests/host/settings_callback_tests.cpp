// SPDX-License-Identifier: GPL-2.0-or-later
// Tests of the thresholds' callbacks: the script text and the buffer sizes it
// meets, the empty list text, the configure action and the Config command's
// cut to 8 bits. Each callback must touch nothing but what it owns.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/frame_view.h"
#include "host/settings_callbacks.h"

using namespace noise_reducer;

namespace {

uint8_t* const kBlur = reinterpret_cast<uint8_t*>(uintptr_t(0x1110));
uint8_t* const kMax = reinterpret_cast<uint8_t*>(uintptr_t(0x2220));
uint8_t* const kMin = reinterpret_cast<uint8_t*>(uintptr_t(0x3330));

// An instance whose buffer fields hold marks no callback here may change.
struct Instance {
    NoiseReducerInstance data{kBlur, kMax, kMin, 0, 0};
    FilterActivation activation{nullptr, &data, nullptr, nullptr};

    Instance(uint8_t low, uint8_t high) {
        data.lowThreshold = low;
        data.highThreshold = high;
    }
    void ExpectBuffersUntouched() const {
        EXPECT_EQ(data.blurBuffer, kBlur);
        EXPECT_EQ(data.maxBuffer, kMax);
        EXPECT_EQ(data.minBuffer, kMin);
    }
};

constexpr uint8_t kGuard = 0xEE;
constexpr size_t kGuardBytes = 16;

// A buffer of `size` bytes (none when size <= 0) between two runs of guard
// bytes, all set to kGuard.
struct GuardedBuffer {
    int32_t size;
    std::vector<char> bytes;
    explicit GuardedBuffer(int32_t s) : size(s), bytes(2 * kGuardBytes + (s > 0 ? size_t(s) : 0), char(kGuard)) {}
    char* Data() { return bytes.data() + kGuardBytes; }
    // Index of the first byte that differs from kGuard, outside [from, to)
    // relative to the buffer start; -1 when none.
    long FirstChangedOutside(long from, long to) const {
        for (size_t i = 0; i < bytes.size(); ++i) {
            const long at = long(i) - long(kGuardBytes);
            if (at >= from && at < to) continue;
            if (uint8_t(bytes[i]) != kGuard) return at;
        }
        return -1;
    }
};

bool WriteScript(Instance& instance, GuardedBuffer& buffer) {
    return ScriptStringProc(&instance.activation, nullptr, buffer.Data(), buffer.size);
}

TEST(ScriptStringProc, WritesTheConfigCommandAndItsZeroByteOnly) {
    struct Case {
        uint8_t low, high;
        const char* text;
    };
    const Case cases[] = {
        {16, 32, "Config(16, 32)"}, {0, 0, "Config(0, 0)"},         {0, 255, "Config(0, 255)"},
        {200, 5, "Config(200, 5)"}, {255, 255, "Config(255, 255)"}, {7, 100, "Config(7, 100)"},
    };
    for (const Case& c : cases) {
        Instance instance(c.low, c.high);
        GuardedBuffer buffer(64);
        EXPECT_TRUE(WriteScript(instance, buffer)) << c.text;
        const long stored = long(std::strlen(c.text)) + 1;
        EXPECT_EQ(std::string(buffer.Data()), c.text);
        // The bytes after the zero byte keep their former content.
        EXPECT_EQ(buffer.FirstChangedOutside(0, stored), -1) << c.text;
        EXPECT_EQ(instance.data.lowThreshold, c.low);
        EXPECT_EQ(instance.data.highThreshold, c.high);
        instance.ExpectBuffersUntouched();
    }
}

// A buffer with room for the text and its zero byte gets both; a smaller one
// gets an empty text (when it has a byte at all) and the call reports false,
// since a cut-off command would break the host's script. Nothing is ever
// written at or past the buffer size.
TEST(ScriptStringProc, NeverWritesPastTheBufferAndRefusesToCutTheCommand) {
    struct Case {
        uint8_t low, high;
        int32_t size;
        bool whole;
    };
    const Case cases[] = {
        // Config(255, 255): 16 characters, 17 bytes.
        {255, 255, 64, true},
        {255, 255, 17, true},
        {255, 255, 16, false},
        {255, 255, 15, false},
        {255, 255, 5, false},
        {255, 255, 1, false},
        {255, 255, 0, false},
        {255, 255, -1, false},
        // Config(16, 32): 14 characters, 15 bytes.
        {16, 32, 64, true},
        {16, 32, 17, true},
        {16, 32, 15, true},
        {16, 32, 14, false},
        {16, 32, 5, false},
        {16, 32, 1, false},
        {16, 32, 0, false},
        {16, 32, -1, false},
        {16, 32, INT32_MIN, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "pair " << int(c.low) << ", " << int(c.high) << ", size " << c.size);
        Instance instance(c.low, c.high);
        GuardedBuffer buffer(c.size);
        const bool result = WriteScript(instance, buffer);
        EXPECT_EQ(result, c.whole);
        if (c.whole) {
            const std::string want = "Config(" + std::to_string(c.low) + ", " + std::to_string(c.high) + ")";
            EXPECT_EQ(std::string(buffer.Data()), want);
            EXPECT_EQ(buffer.FirstChangedOutside(0, long(want.size()) + 1), -1);
        } else if (c.size >= 1) {
            EXPECT_EQ(buffer.Data()[0], '\0');
            EXPECT_EQ(buffer.FirstChangedOutside(0, 1), -1);
        } else {
            EXPECT_EQ(buffer.FirstChangedOutside(0, 0), -1);
        }
    }
}

TEST(StringProc, WritesExactlyOneZeroByte) {
    GuardedBuffer buffer(8);
    std::memset(buffer.Data(), 'x', 8);
    StringProc(nullptr, nullptr, buffer.Data());
    EXPECT_EQ(buffer.Data()[0], '\0');
    for (int i = 1; i < 8; ++i) EXPECT_EQ(buffer.Data()[i], 'x') << i;
    EXPECT_EQ(buffer.FirstChangedOutside(0, 8), -1);
}

TEST(ConfigProc, RestoresTheDefaultsWhateverWasSet) {
    const uint8_t pairs[][2] = {{5, 200}, {0, 0}, {255, 255}, {16, 32}, {40, 10}};
    for (const auto& pair : pairs) {
        Instance instance(pair[0], pair[1]);
        EXPECT_EQ(ConfigProc(&instance.activation), 0);
        EXPECT_EQ(instance.data.lowThreshold, 16);
        EXPECT_EQ(instance.data.highThreshold, 32);
        instance.ExpectBuffersUntouched();
    }
}

// Only the integer slot of each argument is read; the rest holds noise.
void RunConfig(Instance& instance, int32_t a, int32_t b) {
    ScriptValue arguments[2];
    std::memset(arguments, 0x5C, sizeof arguments);
    arguments[0].intValue = a;
    arguments[1].intValue = b;
    ScriptConfig(nullptr, &instance.activation, arguments);
}

TEST(ScriptConfig, KeepsTheLowEightBitsOfEachArgument) {
    struct Case {
        int32_t a, b;
        uint8_t low, high;
    };
    const Case cases[] = {
        {300, -1, 44, 255},    {256, 511, 0, 255},
        {1000, -256, 232, 0},  {40, 10, 40, 10},
        {0, 0, 0, 0},          {255, 255, 255, 255},
        {-128, 128, 128, 128}, {INT32_MIN, INT32_MAX, 0, 255},
        {16, 32, 16, 32},      {0x12345678, -0x12345678, 0x78, 0x88},
    };
    for (const Case& c : cases) {
        Instance instance(99, 99);
        RunConfig(instance, c.a, c.b);
        EXPECT_EQ(instance.data.lowThreshold, c.low) << c.a;
        EXPECT_EQ(instance.data.highThreshold, c.high) << c.b;
        instance.ExpectBuffersUntouched();
    }
}

TEST(ScriptConfig, ThenConfigProcRestoresTheDefaults) {
    Instance instance(0, 0);
    RunConfig(instance, 5, 200);
    ASSERT_EQ(instance.data.lowThreshold, 5);
    ASSERT_EQ(instance.data.highThreshold, 200);
    EXPECT_EQ(ConfigProc(&instance.activation), 0);
    GuardedBuffer buffer(64);
    EXPECT_TRUE(WriteScript(instance, buffer));
    EXPECT_EQ(std::string(buffer.Data()), "Config(16, 32)");
}

}  // namespace
