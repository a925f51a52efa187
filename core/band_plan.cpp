// SPDX-License-Identifier: GPL-2.0-or-later
#include "core/band_plan.h"

#include <cstring>

namespace noise_reducer {
namespace {

const uint8_t* RowOf(const ConstFrameView& frame, uint32_t y) {
    // Both factors are widened to size_t before multiplying, so with a 64-bit size_t the offset
    // does not wrap at 32 bits.
    return frame.pixels + size_t(y) * size_t(uint32_t(frame.pitch));
}

uint64_t Smaller(uint64_t a, uint64_t b) { return a < b ? a : b; }

}  // namespace

BandPlan PlanBands(uint32_t width, uint32_t height, unsigned threads, uint32_t minRows, uint64_t minPixels) {
    // Rounding down keeps bands from getting too short: 100 rows with minRows 16 allow 6 bands, of
    // 16 or 17 rows.
    uint64_t bands = Smaller(threads, height / (minRows > 0 ? minRows : 1));
    if (minPixels > 0) bands = Smaller(bands, uint64_t(width) * height / minPixels);
    return BandPlan{height, uint32_t(bands > 0 ? bands : 1)};
}

BandPlan PlanBandsOfRows(uint32_t height, uint32_t maxRows) {
    if (maxRows == 0) maxRows = 1;
    // Rounds up, so 100 rows with maxRows 16 give 115 / 16 = 7 bands; the 64-bit sum cannot wrap.
    const uint64_t bands = (uint64_t(height) + maxRows - 1) / maxRows;
    return BandPlan{height, uint32_t(bands > 0 ? bands : 1)};
}

BandRows RowsOfBand(const BandPlan& plan, uint32_t k) {
    // A band's end is the same expression as the next band's first row, so there are no gaps or
    // overlaps: 10 rows in 3 bands give [0, 3), [3, 6) and [6, 10).
    return BandRows{uint32_t(uint64_t(plan.height) * k / plan.count),
                    uint32_t(uint64_t(plan.height) * (k + 1) / plan.count)};
}

bool KeptRowsBytes(const BandPlan& plan, size_t rowBytes, size_t* bytes) {
    const size_t rows = 2 * size_t(plan.count - 1);
    // Dividing tests the product without overflowing it; a single band has no rows to keep and
    // must skip the division by zero.
    if (rows > 0 && rowBytes > SIZE_MAX / rows) return false;
    *bytes = rows * rowBytes;
    return true;
}

// Cut k (between bands k and k + 1) keeps the last row of band k, then the
// first of band k + 1.
void KeepNeighbourRows(const BandPlan& plan, const ConstFrameView& frame, uint8_t* kept) {
    const size_t rowBytes = 4 * size_t(frame.width);
    for (uint32_t k = 0; k + 1 < plan.count; ++k) {
        const uint32_t cut = RowsOfBand(plan, k).end;
        std::memcpy(kept + 2 * size_t(k) * rowBytes, RowOf(frame, cut - 1), rowBytes);
        std::memcpy(kept + (2 * size_t(k) + 1) * rowBytes, RowOf(frame, cut), rowBytes);
    }
}

BandEdges EdgesOfBand(const BandPlan& plan, uint32_t k, const ConstFrameView& frame, const uint8_t* kept) {
    const BandRows rows = RowsOfBand(plan, k);
    const size_t rowBytes = 4 * size_t(frame.width);
    BandEdges edges{nullptr, nullptr};
    if (rows.first > 0) {
        // The cut above band k is cut k - 1, so band 2 finds its upper edge in kept row 2 and its
        // lower edge in kept row 5.
        edges.rowAbove = kept != nullptr ? kept + 2 * size_t(k - 1) * rowBytes : RowOf(frame, rows.first - 1);
    }
    if (rows.end < plan.height) {
        edges.rowBelow = kept != nullptr ? kept + (2 * size_t(k) + 1) * rowBytes : RowOf(frame, rows.end);
    }
    return edges;
}

ConstFrameView BandOf(const ConstFrameView& frame, const BandRows& rows) {
    return ConstFrameView{RowOf(frame, rows.first), frame.width, rows.end - rows.first, frame.pitch};
}

FrameView BandOf(const FrameView& frame, const BandRows& rows) {
    // The view shares the frame's pixels and pitch, so writes through it land in the frame itself.
    return FrameView{frame.pixels + size_t(rows.first) * size_t(uint32_t(frame.pitch)), frame.width,
                     rows.end - rows.first, frame.pitch};
}

}  // namespace noise_reducer
