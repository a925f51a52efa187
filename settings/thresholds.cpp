// SPDX-License-Identifier: GPL-2.0-or-later
#include "settings/thresholds.h"

#include <cstdio>
#include <cstring>

namespace noise_reducer {
namespace {

const char* SkipSpaces(const char* p) {
    while (*p == ' ' || *p == '\t') ++p;
    return p;
}

// An optional '-' and at least one decimal digit, within the signed 32-bit
// range; moves *cursor past them.
bool ReadScriptInteger(const char** cursor, int32_t* value) {
    const char* p = *cursor;
    const bool negative = *p == '-';
    if (negative) ++p;
    const int64_t limit = negative ? 2147483648LL : 2147483647LL;
    int64_t magnitude = 0;
    const char* digits = p;
    for (; *p >= '0' && *p <= '9'; ++p) {
        magnitude = magnitude * 10 + (*p - '0');
        if (magnitude > limit) return false;
    }
    if (p == digits) return false;
    *value = int32_t(negative ? -magnitude : magnitude);
    *cursor = p;
    return true;
}

// Moves *cursor past the spaces and `c`; false when `c` is not next.
bool Expect(const char** cursor, char c) {
    const char* p = SkipSpaces(*cursor);
    if (*p != c) return false;
    *cursor = SkipSpaces(p + 1);
    return true;
}

}  // namespace

size_t FormatConfigText(uint8_t low, uint8_t high, char (&text)[kLongestConfigText + 1]) {
    const int length = std::snprintf(text, sizeof text, "Config(%u, %u)", unsigned(low), unsigned(high));
    return size_t(length);
}

bool ParseConfigText(const char* text, uint8_t* low, uint8_t* high) {
    const char* p = SkipSpaces(text);
    if (std::strncmp(p, "Config", 6) != 0) return false;
    p += 6;
    int32_t l, h;
    if (!Expect(&p, '(') || !ReadScriptInteger(&p, &l) || !Expect(&p, ',') || !ReadScriptInteger(&p, &h) ||
        !Expect(&p, ')')) {
        return false;
    }
    if (*p == ';') p = SkipSpaces(p + 1);
    if (*p != '\0') return false;
    *low = ThresholdFromScriptInteger(l);
    *high = ThresholdFromScriptInteger(h);
    return true;
}

}  // namespace noise_reducer
