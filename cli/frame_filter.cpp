// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/frame_filter.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

#include "core/noise_reducer.h"

namespace noise_reducer::cli {
namespace {

// Bands thinner than this are not worth a thread of their own.
constexpr uint32_t kMinBandRows = 16;

// One band image (its rows and two context rows) of about this size keeps
// the band, its input rows and the core's few scratch rows within a core's
// L2 cache.
constexpr size_t kBandImageBytes = size_t(192) << 10;

// The context rows cost a band two extra rows of work: no thinner bands
// than this, whatever the width.
constexpr uint32_t kMinCacheBandRows = 8;

// Image rows of one band: its own rows and a context row on each side, but
// never more than the frame.
size_t ImageRows(uint32_t height, uint32_t bandRows) {
    return size_t(std::min<uint64_t>(height, uint64_t(bandRows) + 2));
}

}  // namespace

uint32_t FrameFilter::BandRowsFor(uint32_t width, uint32_t height) {
    const size_t rowBytes = 4 * size_t(width);
    const size_t fit = kBandImageBytes / rowBytes;
    const uint32_t rows = uint32_t(std::max<size_t>(kMinCacheBandRows, fit > 2 ? fit - 2 : 0));
    return std::max<uint32_t>(1, std::min(rows, height));
}

bool FrameFilter::Allocate(uint32_t width, uint32_t height, std::string* error, uint32_t bandRows) {
    if (bandRows == 0) bandRows = BandRowsFor(width, height);
    bandRows = std::max<uint32_t>(1, std::min(bandRows, height));
    const size_t rowBytes = 4 * size_t(width);
    const size_t imageBytes = ImageRows(height, bandRows) * rowBytes;
    size_t scratchBytes = 0;
    if (!FrameOnlyScratchBytes(width, &scratchBytes)) {
        *error = "a " + std::to_string(width) + "-pixel row is too wide for this machine";
        return false;
    }
    const size_t bytes = scratchBytes + 2 * rowBytes + imageBytes;
    // No fill, and no page touched until there is a frame to filter (see
    // Filter): a stream that turns out empty costs no memory.
    memory_.reset(new (std::nothrow) uint8_t[bytes]);
    if (!memory_) {
        *error = "out of memory for the work buffers of a " + std::to_string(width) + "x" + std::to_string(height) +
                 " frame";
        return false;
    }
    bytes_ = bytes;
    touched_ = 0;
    width_ = width;
    height_ = height;
    bandRows_ = bandRows;
    imageBytes_ = imageBytes;
    scratchBytes_ = scratchBytes;
    return true;
}

uint64_t FrameFilter::BytesFor(uint32_t width, uint32_t height) {
    size_t scratchBytes = 0;
    // A width whose scratch a size_t cannot count cannot be allocated either.
    if (!FrameOnlyScratchBytes(width, &scratchBytes)) return UINT64_MAX;
    const uint64_t rowBytes = 4 * uint64_t(width);
    return ImageRows(height, BandRowsFor(width, height)) * rowBytes + scratchBytes + 2 * rowBytes;
}

void FrameFilter::Filter(uint8_t* pixels, uint8_t lowThreshold, uint8_t highThreshold, bool bottomUp) {
    Filter(pixels, lowThreshold, highThreshold, bottomUp, nullptr, nullptr);
}

bool FrameFilter::Filter(uint8_t* pixels, uint8_t lowThreshold, uint8_t highThreshold, bool bottomUp, RowFetch fetch,
                         void* context) {
    const size_t rowBytes = 4 * size_t(width_);
    const RowScratch scratch{memory_.get(), scratchBytes_};
    // The input of the last row of the band before, and the next band's.
    uint8_t* above = scratch.bytes + scratchBytes_;
    uint8_t* next = above + rowBytes;
    uint8_t* const band = next + rowBytes;
    // Row y as the core sees it.
    auto row = [&](uint32_t y) { return pixels + rowBytes * (bottomUp ? height_ - 1 - y : y); };
    uint32_t fetched = fetch != nullptr ? 0 : height_;  // rows [0, fetched) as the core sees them are there
    for (uint32_t first = 0; first < height_;) {
        const uint32_t end = uint32_t(std::min<uint64_t>(height_, uint64_t(first) + bandRows_));
        const uint32_t top = first > 0 ? first - 1 : 0;
        const uint32_t bottom = end < height_ ? end + 1 : end;
        if (bottom > fetched) {
            const uint32_t count = bottom - fetched;
            if (!fetch(context, bottomUp ? height_ - bottom : fetched, count)) return false;
            fetched = bottom;
        }
        // The core never reads scratch it has not written in the same run,
        // and every byte of the band's copy is copied in before use. But each
        // page is first touched by a write, once, when the first frame's
        // first rows are there: one read first would be mapped to the zero
        // page and copied on its first write, and each such copy interrupts
        // every core that runs one of the tool's threads. Frames filtered top
        // down never use the band's copy, and never touch it.
        const size_t used = bottomUp ? bytes_ : bytes_ - imageBytes_;
        if (touched_ < used) {
            for (size_t i = touched_; i < used; i += 4096) memory_[i] = 0;
            touched_ = used;
        }
        if (!bottomUp) {
            // Top down the band is filtered where it is, from the input of
            // the row above (kept before the band before was filtered) and of
            // the row below (not filtered yet): no copy of the band at all.
            if (end < height_) std::memcpy(next, row(end - 1), rowBytes);
            const BandEdges edges{first > 0 ? above : nullptr, end < height_ ? row(end) : nullptr};
            ReduceNoiseFrameOnlyOutOfPlace(ConstFrameView{row(first), width_, end - first, int32_t(rowBytes)},
                                           FrameView{row(first), width_, end - first, int32_t(rowBytes)}, edges,
                                           lowThreshold, highThreshold, scratch);
            std::swap(above, next);
            first = end;
            continue;
        }
        // Bottom up the rows go to the core in reverse, through a copy. The
        // row above was written back with the band before; its input was
        // kept for this band.
        uint32_t y = top;
        if (first > 0) {
            std::memcpy(band, above, rowBytes);
            ++y;
        }
        for (; y < bottom; ++y) std::memcpy(band + (y - top) * rowBytes, row(y), rowBytes);
        if (end < height_) std::memcpy(above, band + (end - 1 - top) * rowBytes, rowBytes);
        // Only the band's filtered pixels are wanted, not the work buffers of
        // a whole run: the frame-only entry keeps its rows in the scratch.
        ReduceNoiseFrameOnly(FrameView{band, width_, bottom - top, int32_t(rowBytes)}, lowThreshold, highThreshold,
                             scratch);
        // The core keeps every fourth byte, so the band's rows go back whole.
        for (y = first; y < end; ++y) std::memcpy(row(y), band + (y - top) * rowBytes, rowBytes);
        first = end;
    }
    return true;
}

void FlipRows(uint8_t* pixels, uint32_t width, uint32_t height) {
    const size_t rowBytes = 4 * size_t(width);
    for (uint32_t top = 0, bottom = height; top + 1 < bottom; ++top, --bottom) {
        uint8_t* a = pixels + top * rowBytes;
        uint8_t* b = pixels + (bottom - 1) * rowBytes;
        std::swap_ranges(a, a + rowBytes, b);
    }
}

std::vector<uint32_t> BandStarts(uint32_t height, unsigned threads) {
    const uint32_t bands = std::max<uint32_t>(1, std::min<uint32_t>(threads, height / kMinBandRows));
    std::vector<uint32_t> starts(bands + 1);
    for (uint32_t k = 0; k <= bands; ++k) starts[k] = uint32_t(uint64_t(height) * k / bands);
    return starts;
}

bool FilterImage(Image* image, uint8_t lowThreshold, uint8_t highThreshold, bool bottomUp, unsigned threads,
                 std::string* error) {
    const uint32_t width = image->width, height = image->height;
    const std::vector<uint32_t> starts = BandStarts(height, threads);
    const size_t bands = starts.size() - 1;
    if (bands == 1) {
        FrameFilter filter;
        if (!filter.Allocate(width, height, error)) return false;
        filter.Filter(image->pixels.data(), lowThreshold, highThreshold, bottomUp);
        return true;
    }

    // Each band is filtered as a frame of its own: its rows plus the row
    // above and the row below (where the picture has them), copied out before
    // any band is written back. Those context rows are filtered as first or
    // last rows and thrown away; the band's rows see exactly the neighbours
    // they have in the whole picture, so they come out the same.
    struct Band {
        uint32_t first, end, top, rows;
        FrameFilter filter;
        std::vector<uint8_t> frame;
    };
    const size_t rowBytes = 4 * size_t(width);
    if (bottomUp) FlipRows(image->pixels.data(), width, height);
    std::vector<Band> work(bands);
    bool failed = false;
    for (size_t k = 0; k < bands && !failed; ++k) {
        Band& b = work[k];
        b.first = starts[k];
        b.end = starts[k + 1];
        b.top = b.first > 0 ? b.first - 1 : 0;
        b.rows = std::min(b.end + 1, height) - b.top;
        if (!b.filter.Allocate(width, b.rows, error)) {
            failed = true;
            break;
        }
        try {
            b.frame.assign(image->pixels.begin() + b.top * rowBytes,
                           image->pixels.begin() + (b.top + b.rows) * rowBytes);
        } catch (const std::bad_alloc&) {
            *error =
                "out of memory for the bands of a " + std::to_string(width) + "x" + std::to_string(height) + " picture";
            failed = true;
        }
    }
    if (failed) {
        if (bottomUp) FlipRows(image->pixels.data(), width, height);
        return false;
    }

    auto run = [&](Band& b) {
        b.filter.Filter(b.frame.data(), lowThreshold, highThreshold, false);
        std::memcpy(image->pixels.data() + b.first * rowBytes, b.frame.data() + (b.first - b.top) * rowBytes,
                    (b.end - b.first) * rowBytes);
    };
    std::vector<std::thread> workers;
    for (size_t k = 1; k < bands; ++k) {
        try {
            workers.emplace_back(run, std::ref(work[k]));
        } catch (const std::system_error&) {
            run(work[k]);  // no thread to be had: this band on the calling thread
        }
    }
    run(work[0]);
    for (std::thread& t : workers) t.join();
    if (bottomUp) FlipRows(image->pixels.data(), width, height);
    return true;
}

}  // namespace noise_reducer::cli
