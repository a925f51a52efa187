// SPDX-License-Identifier: GPL-2.0-or-later
// Running the core on the tool's frames: one set of work memory per worker,
// bands of rows that stay in the cache, optional bottom-up order, and a
// single picture split into bands of rows for several threads. The core
// keeps every pixel's fourth byte, so alpha comes out as it went in.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cli/image.h"
#include "core/band_plan.h"
#include "core/frame_view.h"

namespace noise_reducer::cli {

// Bytes 0..2 as the core computes them, byte 3 as it came in.
//
// A frame is filtered in bands of rows (core/band_plan.h), top to bottom,
// each small enough to stay in a core's cache from the core's first step to
// the blend, and fetched just before it (see the fetching Filter): the frame
// is read from memory once and written once. The tool needs only the
// filtered pixels, so the core runs its frame-only entry, whose work rows
// live in a scratch of a few rows, with the band's edges: the input of the
// row above, kept before the band before was filtered, and the row below,
// not filtered yet. Top down, each band is filtered where it is; bottom up,
// its rows are copied out in reverse, filtered, and written back.
class FrameFilter {
public:
    // Sizes the work memory for width x height frames (pitch 4 * width), in
    // bands of bandRows rows; 0 picks the size for the cache. Touches none
    // of it. False with *error set when memory cannot be had.
    bool Allocate(uint32_t width, uint32_t height, std::string* error, uint32_t bandRows = 0);

    // Filters one frame in place: pixels holds height rows of 4 * width
    // bytes. With bottomUp the last row is handed to the core as row 0.
    // The fourth byte of every pixel is left as it was.
    void Filter(uint8_t* pixels, uint8_t lowThreshold, uint8_t highThreshold, bool bottomUp);

    // Puts rows [first, first + count) of the frame, counted in memory order,
    // into their place in the frame's memory; false when it cannot.
    using RowFetch = bool (*)(void* context, uint32_t first, uint32_t count);

    // The same for a frame whose rows are not there yet: fetch brings them
    // in, band by band, each row once and just before the band that first
    // needs it, so that they are still in the cache when the band is copied
    // out. False, with the frame's memory in no defined state, as soon as a
    // fetch fails.
    bool Filter(uint8_t* pixels, uint8_t lowThreshold, uint8_t highThreshold, bool bottomUp, RowFetch fetch,
                void* context);

    // Bytes held by one FrameFilter for a width x height frame; UINT64_MAX
    // when its work memory could not be had at all.
    static uint64_t BytesFor(uint32_t width, uint32_t height);

    // Rows per band that Allocate picks for a width x height frame.
    static uint32_t BandRowsFor(uint32_t width, uint32_t height);

private:
    void TouchMemory(bool bottomUp);

    uint32_t width_ = 0, height_ = 0, bandRows_ = 0;
    size_t imageBytes_ = 0;    // room for a band's copy (bottom up): its rows and two more, or the whole frame
    size_t scratchBytes_ = 0;  // the core's work rows for this width
    // The core's scratch, two rows (the input of the last row of the band
    // before, and of this band's) and the band's copy (imageBytes_, bottom
    // up only). Its pages are first touched by the first Filter that uses
    // them; [0, touched_) has been.
    std::unique_ptr<uint8_t[]> memory_;
    size_t bytes_ = 0;
    size_t touched_ = 0;
};

// Reverses the order of the rows of a 4 * width pitched frame in place.
void FlipRows(uint8_t* pixels, uint32_t width, uint32_t height);

// Filters a whole picture in place, byte for byte as one FrameFilter would,
// with up to `threads` workers. With several, each filters one band of the
// plan (ImageBands) in place, with the input rows at the cuts kept before
// any band writes (core/band_plan.h). False with *error when out of memory.
bool FilterImage(Image* image, uint8_t lowThreshold, uint8_t highThreshold, bool bottomUp, unsigned threads,
                 std::string* error);

// The bands FilterImage cuts a width x height picture into for `threads`
// workers: one each, none of fewer than kMinBandRows rows.
BandPlan ImageBands(uint32_t width, uint32_t height, unsigned threads);

}  // namespace noise_reducer::cli
