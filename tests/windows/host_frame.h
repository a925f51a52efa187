// SPDX-License-Identifier: GPL-2.0-or-later
// A destination frame as this host hands it to the filter, with row padding
// and guard bytes on both sides, its frame bitmap and a source bitmap, plus
// the reference result of the portable core compiled into this program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/windows/host_records.h"

struct Geometry {
    uint32_t width;
    uint32_t height;
    int32_t pitch;
};

// How many pixels of a frame fell in each band of the blend.
struct BandCounts {
    long replaced = 0;   // contrast below the low threshold
    long mixed = 0;      // from the low threshold to just below the high one
    long unchanged = 0;  // at or above the high threshold
};

class HostFrame {
public:
    static constexpr size_t kGuard = 64;

    explicit HostFrame(Geometry geometry);
    // The bitmap slots point into memory: a copy would point into the
    // original's.
    HostFrame(const HostFrame&) = delete;
    HostFrame& operator=(const HostFrame&) = delete;

    // Fills the pixels (all four bytes) with a deterministic mix of regions:
    // flat, faintly, moderately and strongly noisy, fully random, and
    // salt-and-pepper, so that every band of the blend occurs. Padding and
    // guard bytes get a pattern of their own.
    void Fill(uint32_t seed);

    // The whole memory, guards and padding included, as the portable core
    // leaves it when run directly with these thresholds; and the bands the
    // pixels fell in. A pixel replaced whole takes the fourth byte of the
    // blur buffer, which the core never computes outside the last column, so
    // the reference starts from the blur buffer's content as the module's
    // own buffer holds it before the run (FrameBytes() bytes).
    std::vector<uint8_t> Reference(uint8_t low, uint8_t high, const uint8_t* blurBefore, BandCounts* bands) const;

    // Compares the whole memory with an expected image; reports the first
    // differing byte by row, column and channel (or guard or padding).
    bool Matches(const std::vector<uint8_t>& expected) const;

    Geometry geometry;
    std::vector<uint8_t> memory;
    uint8_t* pixels;
    Slot destination[bitmap::kSlots];
    Slot source[bitmap::kSlots];
    // The destination bitmap as it must read after ParamProc: the source's
    // pitch, modulo and offset, everything else as this host set it.
    Slot destinationAfterParam[bitmap::kSlots];
    Slot sourceAsGiven[bitmap::kSlots];

    size_t FrameBytes() const { return static_cast<size_t>(geometry.pitch) * geometry.height; }
};
