// SPDX-License-Identifier: GPL-2.0-or-later
// What the filter's two settings, lowThreshold and highThreshold, mean for
// every face of the filter: their defaults, the rule that a script's 32-bit
// integer keeps its low 8 bits, and the script text "Config(L, H)" that
// recreates a pair, written and read. Nothing here knows a host.
#pragma once

#include <cstddef>
#include <cstdint>

namespace noise_reducer {

constexpr uint8_t kDefaultLowThreshold = 16;
constexpr uint8_t kDefaultHighThreshold = 32;

// A script's integer as a threshold: its low 8 bits (modulo 256, negative
// values in two's complement), with no range check.
constexpr uint8_t ThresholdFromScriptInteger(int32_t value) { return static_cast<uint8_t>(uint32_t(value) & 0xFFu); }

// "Config(255, 255)", the longest text, without its zero byte.
constexpr size_t kLongestConfigText = 16;

// Writes "Config(<low>, <high>)" and its zero byte into text; returns the
// text's length, 13 to 16.
size_t FormatConfigText(uint8_t low, uint8_t high, char (&text)[kLongestConfigText + 1]);

// Reads "Config(L, H)" with two signed 32-bit decimal integers, each becoming
// a threshold by ThresholdFromScriptInteger (Config(300, -1) gives 44 and
// 255). Spaces and tabs around the name, the brackets and the numbers, and
// one trailing ';', are allowed. False, with *low and *high unchanged, for
// anything else.
bool ParseConfigText(const char* text, uint8_t* low, uint8_t* high);

}  // namespace noise_reducer
