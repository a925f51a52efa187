// SPDX-License-Identifier: GPL-2.0-or-later
// What the command-line tool makes of one raw frame, computed the plain way
// for its tests and fuzz checks to compare with: the portable core on a
// copy with whole work buffers, the rows reversed around it for bottom-up
// order, and every pixel's fourth byte as it came in.
#pragma once

#include <cstdint>

namespace noise_reducer {

// Filters `frame` (height rows of 4 * width bytes, no padding) in place as
// `noise-reducer --size WxH --low low --high high [--bottom-up]` would.
void FilterLikeTheTool(uint8_t* frame, uint32_t width, uint32_t height, uint8_t low, uint8_t high, bool bottomUp);

}  // namespace noise_reducer
