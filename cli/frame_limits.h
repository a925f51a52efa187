// SPDX-License-Identifier: GPL-2.0-or-later
// The frames the tool takes: 4-byte pixels, rows that fit the core's signed
// 32-bit pitch, and no more bytes than a limit for the frame and the work
// memory that filters it (the core's work rows, 24 bytes a pixel of the
// width, and a band of rows: see FrameFilter::BytesFor), judged before
// anything is allocated. PNG pictures and raw streams are held to the same
// limits.
#pragma once

#include <cstdint>
#include <string>

namespace noise_reducer::cli {

// The most memory a 32-bit frame and its work memory may take by default:
// 1 GiB, a frame of a little less than 268 million pixels. Larger pictures
// are refused before anything is allocated.
constexpr uint64_t kDefaultMaxFrameBytes = uint64_t(1) << 30;

// True when a width x height frame has pixels, its rows fit the pitch and
// its bytes and those of its work memory stay within maxFrameBytes together.
// Computed without overflow.
bool FrameFits(uint32_t width, uint32_t height, uint64_t maxFrameBytes);

// Bytes of a width x height frame of 4-byte pixels, or false (and *error set)
// when the frame and its work memory exceed maxFrameBytes or a row exceeds
// the core's signed 32-bit pitch. Computed without overflow for any two
// 32-bit sizes.
bool FrameBytes(uint32_t width, uint32_t height, uint64_t maxFrameBytes, uint64_t* bytes, std::string* error);

// The limit for a frame and its work memory on this machine:
// kDefaultMaxFrameBytes, or a fifth of the physical memory where that is
// less, so that the frames the workers hold at once still fit.
uint64_t MaxFrameBytesForThisMachine();

}  // namespace noise_reducer::cli
