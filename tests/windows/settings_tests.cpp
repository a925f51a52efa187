// SPDX-License-Identifier: GPL-2.0-or-later
// The thresholds through the module's own callbacks: the configure action,
// the Config command reached through the script table, and the script text
// that recreates the pair.
#include <climits>
#include <cstdio>
#include <cstring>

#include "tests/windows/harness.h"
#include "tests/windows/host_instance.h"
#include "tests/windows/module_under_test.h"

namespace {

// Fills the slots of a script value that carry no integer. A command that read the wrong slot
// would end up with 0xcc as a threshold.
constexpr Slot kPoison = 0xcccccccc;

// Buffer addresses the settings callbacks must neither use nor change.
uint8_t* const kFakeBlur = reinterpret_cast<uint8_t*>(uintptr_t{0x0bad0010});
// The three addresses differ, so a callback that swapped two buffer fields would be noticed as
// well as one that cleared them.
uint8_t* const kFakeMax = reinterpret_cast<uint8_t*>(uintptr_t{0x0bad0020});
uint8_t* const kFakeMin = reinterpret_cast<uint8_t*>(uintptr_t{0x0bad0030});

void GiveFakeBuffers(HostInstance& instance) {
    instance.record().blurBuffer = kFakeBlur;
    instance.record().maxBuffer = kFakeMax;
    instance.record().minBuffer = kFakeMin;
}

// The checks are joined with &&, so the first one that fails ends the comparison and the later
// ones are not reported.
bool OnlyThresholdsMayHaveChanged(HostInstance& instance) {
    return CHECK_EQ(instance.record().blurBuffer, kFakeBlur) && CHECK_EQ(instance.record().maxBuffer, kFakeMax) &&
           CHECK_EQ(instance.record().minBuffer, kFakeMin) && CHECK(instance.GuardIntact());
}

// Calls the Config command as a host's script engine does: two integer
// arguments, each a 16-byte value with the integer in slot 2.
void RunConfigCommand(ScriptRoutine config, HostInstance& instance, int32_t low, int32_t high) {
    Slot values[2][script_value::kSlots];
    for (auto& v : values) {
        for (Slot& s : v) s = kPoison;
    }
    // The cast keeps the bit pattern of negative numbers: -1 is stored as 0xffffffff.
    values[0][script_value::kInteger] = static_cast<Slot>(low);
    values[1][script_value::kInteger] = static_cast<Slot>(high);
    // The two values lie one after the other in the array, so the address of the first slot serves
    // for both arguments.
    config(UnreadArgument(), instance.activation, &values[0][0]);
}

// Reads "Config(a, b)" strictly: plain decimal numbers without leading
// zeros, one comma and one space, nothing after the parenthesis.
bool ParseConfigCommand(const char* text, int32_t* low, int32_t* high) {
    // The cursor is shared with the lambda by reference; each number that is read moves it on to
    // the character after the last digit.
    const char* p = text;
    auto number = [&p](int32_t* out) {
        if (*p < '0' || *p > '9') return false;
        // A lone 0 is accepted, while 07 is refused. Signs are refused by the digit test above, so
        // -1 does not parse.
        if (*p == '0' && p[1] >= '0' && p[1] <= '9') return false;
        // Wider than the result, so a number may pass INT_MAX by one digit before it is refused.
        // For 2147483648 the last step goes from 214748364 to 2147483648, the loop stops, and the
        // check below answers false.
        long long v = 0;
        while (*p >= '0' && *p <= '9' && v <= INT_MAX) v = 10 * v + (*p++ - '0');
        if (v > INT_MAX) return false;
        *out = static_cast<int32_t>(v);
        return true;
    };
    if (std::strncmp(p, "Config(", 7) != 0) return false;
    p += 7;
    if (!number(low) || std::strncmp(p, ", ", 2) != 0) return false;
    p += 2;
    // strcmp takes in the terminating zero too, so text after the parenthesis makes the parse
    // fail.
    if (!number(high) || std::strcmp(p, ")") != 0) return false;
    return true;
}

}  // namespace

TEST_CASE(ConfigProcRestoresTheDefaultsAndTouchesNothingElse) {
    FilterCallbacks cb;
    if (!GetFilterCallbacks(&cb)) return;
    // The last row already holds the defaults, and the row before it has both values at their
    // maximum. The result must be 16 and 32 whatever was there before.
    const uint8_t starts[][2] = {{5, 200}, {0, 0}, {255, 255}, {16, 32}};
    for (const auto& s : starts) {
        harness::Context c("thresholds %u and %u before", s[0], s[1]);
        HostInstance instance(s[0], s[1]);
        GiveFakeBuffers(instance);
        CHECK_EQ(cb.configProc(instance.activation), 0);
        CHECK_EQ(instance.record().lowThreshold, 16);
        CHECK_EQ(instance.record().highThreshold, 32);
        OnlyThresholdsMayHaveChanged(instance);
    }
}

TEST_CASE(ConfigCommandKeepsTheLowEightBitsOfEachArgument) {
    FilterCallbacks cb;
    if (!GetFilterCallbacks(&cb)) return;
    struct Row {
        int32_t low, high;
        uint8_t wantLow, wantHigh;
        const char* text;
    };
    // Arguments are cut to a byte, not clamped: 300 is 256 + 44 and gives 44, 1000 is 3 * 256 +
    // 232 and gives 232, -256 gives 0. The pair is not sorted either, so 40 and 10 stay in that
    // order.
    const Row rows[] = {
        {16, 32, 16, 32, "Config(16, 32)"},           {300, -1, 44, 255, "Config(44, 255)"},
        {256, 511, 0, 255, "Config(0, 255)"},         {1000, -256, 232, 0, "Config(232, 0)"},
        {40, 10, 40, 10, "Config(40, 10)"},           {-1, -1, 255, 255, "Config(255, 255)"},
        {INT_MAX, INT_MIN, 255, 0, "Config(255, 0)"}, {200, 5, 200, 5, "Config(200, 5)"},
    };
    for (const Row& r : rows) {
        harness::Context c("Config(%d, %d)", r.low, r.high);
        // No row expects 7 as its low or 9 as its high threshold, so a command that stored nothing
        // cannot pass.
        HostInstance instance(7, 9);
        GiveFakeBuffers(instance);
        RunConfigCommand(cb.scriptConfig, instance, r.low, r.high);
        CHECK_EQ(instance.record().lowThreshold, r.wantLow);
        CHECK_EQ(instance.record().highThreshold, r.wantHigh);
        OnlyThresholdsMayHaveChanged(instance);
        char text[64];
        std::memset(text, 'x', sizeof text);
        CHECK(cb.scriptStringProc(instance.activation, UnreadArgument(), text, sizeof text));
        // Ends the text by force, so that comparing it stays inside the array even if the callback
        // stored no zero byte.
        text[sizeof text - 1] = '\0';
        CHECK_TEXT(text, r.text);
        OnlyThresholdsMayHaveChanged(instance);
    }
    // Configuring afterwards discards the scripted pair.
    HostInstance instance(0, 0);
    // Uses a pair that differs from the defaults in both places, so the checks below can only pass
    // if configProc wrote both thresholds.
    RunConfigCommand(cb.scriptConfig, instance, 5, 200);
    CHECK_EQ(cb.configProc(instance.activation), 0);
    CHECK_EQ(instance.record().lowThreshold, 16);
    CHECK_EQ(instance.record().highThreshold, 32);
}

TEST_CASE(ScriptTextRoundTripsForAll65536Pairs) {
    FilterCallbacks cb;
    if (!GetFilterCallbacks(&cb)) return;
    int mismatches = 0;
    for (int low = 0; low < 256 && mismatches < 20; ++low) {
        for (int high = 0; high < 256 && mismatches < 20; ++high) {
            harness::Context c("pair %d, %d", low, high);
            const bool before = harness::CaseStillPasses();
            // Starts from the complement of the pair, so every bit of both thresholds has to
            // change: for low 5 the instance begins with 250.
            HostInstance source(static_cast<uint8_t>(~low), static_cast<uint8_t>(~high));
            RunConfigCommand(cb.scriptConfig, source, low, high);
            CHECK_EQ(source.record().lowThreshold, low);
            CHECK_EQ(source.record().highThreshold, high);

            char text[64];
            // The fill byte is not zero, so a zero found later was put there by the callback.
            std::memset(text, 0x5a, sizeof text);
            CHECK(cb.scriptStringProc(source.activation, UnreadArgument(), text, sizeof text));
            char expected[32];
            const int length = std::snprintf(expected, sizeof expected, "Config(%d, %d)", low, high);
            // The text comparison reads up to a zero byte, so one has to exist inside the buffer
            // first.
            if (!CHECK(std::memchr(text, '\0', sizeof text) != nullptr)) continue;
            CHECK_TEXT(text, expected);
            // Starts behind the terminating zero. "Config(16, 32)" has 14 characters, so byte 14
            // is the zero and bytes 15 to 63 must still hold the fill.
            for (int i = length + 1; i < int(sizeof text); ++i) {
                if (text[i] != 0x5a) {
                    FAIL("byte %d after the text was overwritten", i);
                    break;
                }
            }

            // Back through the command, as the host's script engine would run
            // the saved line, into an instance that held another pair.
            int32_t parsedLow = -1, parsedHigh = -1;
            if (!CHECK(ParseConfigCommand(text, &parsedLow, &parsedHigh))) continue;
            // Both start values differ from the wanted ones even where the cast wraps: low 255
            // starts from 0 and high 255 from 6. A command that stored nothing would be caught.
            HostInstance restored(static_cast<uint8_t>(low + 1), static_cast<uint8_t>(high + 7));
            RunConfigCommand(cb.scriptConfig, restored, parsedLow, parsedHigh);
            CHECK_EQ(restored.record().lowThreshold, low);
            CHECK_EQ(restored.record().highThreshold, high);
            if (before && !harness::CaseStillPasses()) ++mismatches;
        }
    }
}

TEST_CASE(ScriptStringProcNeverWritesPastTheBufferSize) {
    FilterCallbacks cb;
    if (!GetFilterCallbacks(&cb)) return;
    // A text that fits is stored whole with its zero byte; one that does not
    // fit leaves an empty text (when there is room for the zero byte) and the
    // answer false, since a cut-off command would break a saved script.
    const uint8_t pairs[][2] = {{16, 32}, {255, 255}, {0, 0}};
    // The sizes lie on both sides of each text's limit. "Config(16, 32)" has 14 characters and
    // needs 15 bytes, "Config(255, 255)" needs 17 and "Config(0, 0)" needs 13. Zero and -1 leave
    // no room even for the zero byte.
    const int sizes[] = {64, 17, 16, 15, 14, 13, 5, 1, 0, -1};
    for (const auto& pair : pairs) {
        char expected[32];
        const int length = std::snprintf(expected, sizeof expected, "Config(%u, %u)", pair[0], pair[1]);
        for (int size : sizes) {
            harness::Context c("%s with a buffer of %d bytes", expected, size);
            // Larger than the largest size passed in, so a write past the stated end lands in this
            // array and is found by the loop below.
            constexpr int kSpace = 80;
            char buffer[kSpace];
            std::memset(buffer, 0x5a, sizeof buffer);
            HostInstance instance(pair[0], pair[1]);
            const bool answer = cb.scriptStringProc(instance.activation, UnreadArgument(), buffer, size);
            // Strictly greater, because the terminating zero needs a byte too: 14 characters do
            // not fit in 14 bytes.
            const bool fits = size > length;
            CHECK_EQ(answer, fits);
            // With a text that does not fit, the bytes inside the stated size may hold anything
            // after the first, and only those from size on are checked. A negative size counts as
            // 0, so the whole buffer must be untouched.
            int untouchedFrom = size < 0 ? 0 : size;
            if (fits) {
                CHECK(std::memcmp(buffer, expected, length + 1) == 0);
                untouchedFrom = length + 1;
            } else if (size >= 1) {
                CHECK_EQ(buffer[0], '\0');
            }
            for (int i = untouchedFrom; i < kSpace; ++i) {
                if (buffer[i] != 0x5a) {
                    FAIL("byte %d was written", i);
                    break;
                }
            }
            CHECK_EQ(instance.record().lowThreshold, pair[0]);
            CHECK_EQ(instance.record().highThreshold, pair[1]);
        }
    }
}

TEST_CASE(StringProcStoresOneZeroByte) {
    FilterCallbacks cb;
    if (!GetFilterCallbacks(&cb)) return;
    char buffer[16];
    std::memset(buffer, 0x5a, sizeof buffer);
    // This callback is given no buffer size, so the test holds it to the one byte that any buffer
    // has room for.
    cb.stringProc(UnreadArgument(), UnreadArgument(), buffer);
    CHECK_EQ(buffer[0], '\0');
    for (int i = 1; i < int(sizeof buffer); ++i) {
        harness::Context c("byte %d", i);
        CHECK_EQ(buffer[i], 0x5a);
    }
}
