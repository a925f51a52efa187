// SPDX-License-Identifier: GPL-2.0-or-later
// Settings text under fuzzing, three ways from one input:
//  1. the whole input, up to its first zero byte, as the tool's --config text:
//     a text that is accepted must hold two numbers within 32 bits whose low
//     8 bits are the thresholds it gave, and the tool's own rewording of them
//     must parse to the same pair;
//  2. the input split at zero bytes into a command line for the tool's
//     parser: whatever it says must be self-consistent;
//  3. bytes 0 to 7 as the two integers of the Config script command and
//     byte 8 as the script text buffer's size (-1 to 22): ScriptConfig keeps
//     the low 8 bits, ScriptStringProc writes the text whole or, when it does
//     not fit, an empty one, never a byte at or past the size; the text then
//     restores the same pair through the tool's parser and through the
//     command itself.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/options.h"
#include "core/frame_view.h"
#include "fuzz/checks.h"
#include "host/host_records.h"
#include "host/settings_callbacks.h"
#include "settings/thresholds.h"

using namespace noise_reducer;

namespace fuzzcheck {
namespace {

std::string PairText(unsigned low, unsigned high) {
    return "(" + std::to_string(low) + ", " + std::to_string(high) + ")";
}

// Reads a decimal number as strtoll does, after optional spaces.
bool LenientNumber(const char** p, long long* value) {
    char* end = nullptr;
    errno = 0;
    *value = std::strtoll(*p, &end, 10);
    if (end == *p || errno == ERANGE) return false;
    *p = end;
    return true;
}

std::string CheckConfigText(const uint8_t* data, size_t size) {
    size_t length = 0;
    while (length < size && length < 256 && data[length] != 0) ++length;
    // Exactly as long as the text and its zero byte: a read past it is caught.
    std::vector<char> text(data, data + length);
    text.push_back('\0');
    uint8_t low = 0xEE, high = 0xEE;
    if (!ParseConfigText(text.data(), &low, &high)) return std::string();

    const char* open = std::strchr(text.data(), '(');
    const char* comma = open ? std::strchr(open, ',') : nullptr;
    long long first = 0, second = 0;
    const char* p = open ? open + 1 : nullptr;
    const char* q = comma ? comma + 1 : nullptr;
    if (!p || !q || !LenientNumber(&p, &first) || !LenientNumber(&q, &second)) {
        return "--config accepted '" + std::string(text.data()) + "', which does not hold two numbers";
    }
    if (first < INT32_MIN || first > INT32_MAX || second < INT32_MIN || second > INT32_MAX) {
        return "--config accepted '" + std::string(text.data()) + "', whose numbers do not fit 32 bits";
    }
    if (low != uint8_t(uint32_t(int32_t(first))) || high != uint8_t(uint32_t(int32_t(second)))) {
        return "--config '" + std::string(text.data()) + "' gave " + PairText(low, high);
    }
    const std::string again = "Config" + PairText(low, high);
    uint8_t low2 = 0, high2 = 0;
    if (!ParseConfigText(again.c_str(), &low2, &high2) || low2 != low || high2 != high) {
        return "--config does not take back its own pair: " + again;
    }
    return std::string();
}

std::string CheckCommandLine(const uint8_t* data, size_t size) {
    std::vector<std::string> words{"noise-reducer"};
    std::string word;
    for (size_t i = 0; i < size && words.size() < 16; ++i) {
        if (data[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word.push_back(char(data[i]));
        }
    }
    if (words.size() < 16) words.push_back(word);
    std::vector<const char*> argv;
    for (const std::string& w : words) argv.push_back(w.c_str());
    argv.push_back(nullptr);

    cli::Options options;
    std::string error;
    const cli::ParseOutcome outcome = cli::ParseArguments(int(words.size()), argv.data(), &options, &error);
    switch (outcome) {
        case cli::ParseOutcome::kUsageError:
            // The message may quote the argument as given, line breaks and all.
            if (error.empty()) return "a usage error without a message";
            break;
        case cli::ParseOutcome::kRun:
            if (options.raw && (options.width == 0 || options.height == 0)) {
                return "a raw run of " + std::to_string(options.width) + "x" + std::to_string(options.height);
            }
            if (options.filter.threads > 1024)
                return "a run with " + std::to_string(options.filter.threads) + " threads";
            break;
        case cli::ParseOutcome::kHelp:
        case cli::ParseOutcome::kVersion: break;
    }
    return std::string();
}

int32_t Int32At(const uint8_t* bytes) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(bytes[i]) << (8 * i);
    return int32_t(v);
}

std::string CheckScriptPair(const uint8_t* data, size_t size) {
    uint8_t bytes[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    std::memcpy(bytes, data, size < 9 ? size : 9);
    const int32_t a = Int32At(bytes), b = Int32At(bytes + 4);
    const int32_t bufferSize = int32_t(bytes[8] % 24) - 1;

    uint8_t blockA = 0, blockB = 0, blockC = 0;
    NoiseReducerInstance instance{&blockA, &blockB, &blockC, 0x11, 0x22};
    FilterActivation activation{};
    activation.instanceData = &instance;
    ScriptValue arguments[2] = {};
    arguments[0].intValue = a;
    arguments[1].intValue = b;
    ScriptConfig(nullptr, &activation, arguments);
    const std::string where = "Config(" + std::to_string(a) + ", " + std::to_string(b) + ")";
    if (instance.lowThreshold != uint8_t(uint32_t(a)) || instance.highThreshold != uint8_t(uint32_t(b))) {
        return where + " set " + PairText(instance.lowThreshold, instance.highThreshold);
    }
    if (instance.blurBuffer != &blockA || instance.maxBuffer != &blockB || instance.minBuffer != &blockC) {
        return where + " changed a buffer field";
    }

    char expected[32];
    const int length = std::snprintf(expected, sizeof expected, "Config(%u, %u)", unsigned(instance.lowThreshold),
                                     unsigned(instance.highThreshold));
    // The buffer is a heap block of exactly bufferSize bytes (none for 0 or
    // less) inside a guarded copy: writes past it are caught both ways.
    constexpr size_t kSlack = 32;
    std::vector<char> guarded(kSlack + (bufferSize > 0 ? size_t(bufferSize) : 0) + kSlack, '\x7E');
    std::vector<char> exact(bufferSize > 0 ? size_t(bufferSize) : 0, '\x7E');
    char* exactBuffer = exact.empty() ? guarded.data() + kSlack : exact.data();
    const bool stored = ScriptStringProc(&activation, nullptr, exactBuffer, bufferSize);
    const bool stored2 = ScriptStringProc(&activation, nullptr, guarded.data() + kSlack, bufferSize);
    if (!exact.empty()) std::memcpy(guarded.data() + kSlack, exact.data(), exact.size());
    const std::string sized = where + " into " + std::to_string(bufferSize) + " bytes";
    if (stored != stored2) return sized + ": two calls disagree";
    for (size_t i = 0; i < guarded.size(); ++i) {
        const bool inside = i >= kSlack && i < kSlack + size_t(bufferSize > 0 ? bufferSize : 0);
        if (!inside && guarded[i] != '\x7E') return sized + ": wrote outside the buffer";
    }
    char* buffer = guarded.data() + kSlack;
    if (bufferSize > length) {
        if (!stored) return sized + ": refused a text that fits";
        if (std::memcmp(buffer, expected, size_t(length) + 1) != 0) {
            return sized + ": stored '" + std::string(buffer, strnlen(buffer, size_t(bufferSize))) + "'";
        }
        for (int i = length + 1; i < bufferSize; ++i) {
            if (buffer[i] != '\x7E') return sized + ": wrote past the zero byte";
        }
    } else {
        if (stored) return sized + ": reported a cut-off text as stored";
        if (bufferSize >= 1 && buffer[0] != '\0') return sized + ": left no empty text";
    }
    if (instance.lowThreshold != uint8_t(uint32_t(a)) || instance.highThreshold != uint8_t(uint32_t(b))) {
        return sized + ": the script text changed the thresholds";
    }

    // The text restores the pair: read back, and through the command with the
    // two numbers read, as the host's script engine would call it.
    uint8_t low = 0, high = 0;
    if (!ParseConfigText(expected, &low, &high) || low != instance.lowThreshold || high != instance.highThreshold) {
        return std::string("the Config reader does not take back ") + expected;
    }
    NoiseReducerInstance restored{nullptr, nullptr, nullptr, 0x5A, 0xA5};
    FilterActivation restoring{};
    restoring.instanceData = &restored;
    ScriptValue printed[2] = {};
    printed[0].intValue = int32_t(low);
    printed[1].intValue = int32_t(high);
    ScriptConfig(nullptr, &restoring, printed);
    if (restored.lowThreshold != instance.lowThreshold || restored.highThreshold != instance.highThreshold) {
        return std::string(expected) + " restored " + PairText(restored.lowThreshold, restored.highThreshold);
    }
    if (ConfigProc(&activation) != 0 || instance.lowThreshold != 16 || instance.highThreshold != 32) {
        return "ConfigProc did not restore 16 and 32";
    }
    return std::string();
}

}  // namespace

std::string CheckSettings(const uint8_t* data, size_t size) {
    std::string fault = CheckConfigText(data, size);
    if (fault.empty()) fault = CheckCommandLine(data, size);
    if (fault.empty()) fault = CheckScriptPair(data, size);
    return fault;
}

}  // namespace fuzzcheck
