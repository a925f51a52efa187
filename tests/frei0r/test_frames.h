// SPDX-License-Identifier: GPL-2.0-or-later
// Frames for the plug-in's tests and for the real-host stage: BGRA frames
// with smooth areas, noisy patches and varying alpha, and what the
// command-line tool makes of a frame.
#pragma once

#include <cstdint>
#include <vector>

namespace frei0rtest {

// width x height pixels, rows of 4 * width bytes. The same seed gives the
// same bytes on every machine. Flat areas with faint noise, edges and noisy
// patches, so that at the usual thresholds pixels are replaced, mixed and
// kept; the fourth byte is random.
std::vector<uint8_t> TestFrame(uint32_t width, uint32_t height, uint32_t seed);

// The tool's promise for one frame (noise-reducer --size WxH --low L
// --high H), from the portable reference with whole work buffers: bytes 0..2
// filtered, byte 3 as in the input.
std::vector<uint8_t> ToolResult(const std::vector<uint8_t>& frame, uint32_t width, uint32_t height, uint8_t low,
                                uint8_t high);

}  // namespace frei0rtest
