// SPDX-License-Identifier: GPL-2.0-or-later
// The fuzz targets' bodies, shared with the ordinary tests: each takes one
// input as libFuzzer hands it over and returns an empty text when every check
// held, or what went wrong. The fuzz entry points abort on a non-empty
// result; tests/hardening replays committed inputs through the same code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzcheck {

// The bytes choose the geometry, thresholds, the buffers' prior content and
// the pixels; every available kernel level must give the portable core's
// frame and buffers, and nothing outside the rows and buffers may change.
std::string CheckCore(const uint8_t* data, size_t size);

// The bytes choose a frame's size, pitch and picture (noise, flat, clipped
// and gradient areas) for the noise estimate: it reads nothing outside the
// pixels' channels 0..2 and writes nothing there, gives the same result for
// the same pixels at every level and over any scratch, nothing for a frame
// under 3 pixels, finite levels in range otherwise; the rule's pair for the
// level (and for any double) is ordered.
std::string CheckEstimate(const uint8_t* data, size_t size);

// The bytes as the tool's --config text and command line, and as the Config
// command's two integers with a script text buffer of -1 to 22 bytes.
std::string CheckSettings(const uint8_t* data, size_t size);

// The bytes as a PNG through the tool's reading (frames capped at
// kPngFuzzMaxFrameBytes), filtering and writing, read back unchanged.
std::string CheckPng(const uint8_t* data, size_t size);
constexpr uint64_t kPngFuzzMaxFrameBytes = uint64_t(16) << 20;

// Bytes 0 to 4 choose the frame size, threads and thresholds; the rest is a
// raw stream through the tool's stream reader, filter and writer.
std::string CheckRaw(const uint8_t* data, size_t size);

}  // namespace fuzzcheck
