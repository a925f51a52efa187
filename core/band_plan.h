// SPDX-License-Identifier: GPL-2.0-or-later
// How a frame is cut into bands of rows that are filtered one by one or by
// several threads at once, and which input rows each band needs from its
// neighbours. Every output row of the core depends only on the input rows
// next to it, so a band handed the input rows just above and below it (its
// BandEdges) comes out exactly as in the whole frame, whatever the cut. In
// place, those rows belong to the neighbouring bands, which may write them
// first: they are kept before any band writes. Arithmetic and copies only;
// no threads, no allocation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/frame_view.h"

namespace noise_reducer {

// No band of fewer rows than this is worth a thread: each band costs two
// rows of extra work (its edges) and a thread's wake-up.
constexpr uint32_t kMinBandRows = 16;

// A frame of `height` rows cut into `count` bands: band k holds rows
// [height * k / count, height * (k + 1) / count), so bands differ by at
// most one row and none is empty (count is at most height).
struct BandPlan {
    uint32_t height;
    uint32_t count;  // at least 1
};

// The rows of one band: [first, end).
struct BandRows {
    uint32_t first;
    uint32_t end;
};

// Bands for `threads` threads: one each, but none of fewer than minRows rows
// or of fewer than minPixels pixels (0: no limit). At least one band, and
// one for a frame of height 0.
BandPlan PlanBands(uint32_t width, uint32_t height, unsigned threads, uint32_t minRows, uint64_t minPixels);

// The fewest bands of at most maxRows rows each (maxRows 0 counts as 1).
BandPlan PlanBandsOfRows(uint32_t height, uint32_t maxRows);

// The rows of band k (k < plan.count).
BandRows RowsOfBand(const BandPlan& plan, uint32_t k);

// The bytes KeepNeighbourRows needs for rows of rowBytes bytes: two rows at
// each cut, none for one band; false when that does not fit in a size_t.
bool KeptRowsBytes(const BandPlan& plan, size_t rowBytes, size_t* bytes);

// Copies into `kept` the input rows next to every cut (the last row of band
// k and the first of band k + 1, 4 * width bytes each): the rows the bands
// filtered in place at once read from each other. Call it before any band
// writes; `kept` holds KeptRowsBytes bytes.
void KeepNeighbourRows(const BandPlan& plan, const ConstFrameView& frame, uint8_t* kept);

// The edges of band k of `frame`: null at the frame's top and bottom; the
// rows KeepNeighbourRows left in `kept`, or with `kept` null the frame's own
// rows (filtering out of place, where the input is never written, or where
// the neighbours have not written them yet).
BandEdges EdgesOfBand(const BandPlan& plan, uint32_t k, const ConstFrameView& frame, const uint8_t* kept);

// Band k of `frame` as a frame of its own.
ConstFrameView BandOf(const ConstFrameView& frame, const BandRows& rows);
FrameView BandOf(const FrameView& frame, const BandRows& rows);

}  // namespace noise_reducer
