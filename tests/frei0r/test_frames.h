// SPDX-License-Identifier: GPL-2.0-or-later
// What the command-line tool makes of a frame, for the plug-in's tests and
// the real-host stage (whose frames are tests/support/patch_frame.h's).
#pragma once

#include <cstdint>
#include <vector>

namespace frei0rtest {

// The tool's promise for one frame (noise-reducer --size WxH --low L
// --high H), from the portable reference with whole work buffers: bytes 0..2
// filtered, byte 3 as in the input.
std::vector<uint8_t> ToolResult(const std::vector<uint8_t>& frame, uint32_t width, uint32_t height, uint8_t low,
                                uint8_t high);

}  // namespace frei0rtest
