// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/frame_filter.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <thread>

#include "core/band_plan.h"
#include "core/noise_reducer.h"

namespace noise_reducer::cli {
namespace {

// A band's rows and its two edge rows of about this many bytes keep the
// band and the core's few scratch rows within a core's L2 cache.
constexpr size_t kBandImageBytes = size_t(192) << 10;

// The edges cost a band two extra rows of work: no thinner bands than
// this, whatever the width.
constexpr uint32_t kMinCacheBandRows = 8;

// Rows of the band's copy as the frame limits count them (FrameFilter::BytesFor,
// cli/frame_limits.h): its own rows and two more, but never more than the
// frame; bottom up, the band's rows go through it.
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

// The core never reads scratch it has not written in the same run, and every
// byte of the band's copy is copied in before use. But each page is first
// touched by a write, once, when the first frame's first rows are there: one
// read first would be mapped to the zero page and copied on its first write,
// and each such copy interrupts every core that runs one of the tool's
// threads. Frames filtered top down never use the band's copy, and never
// touch it.
void FrameFilter::TouchMemory(bool bottomUp) {
    const size_t used = bottomUp ? bytes_ : bytes_ - imageBytes_;
    if (touched_ >= used) return;
    for (size_t i = touched_; i < used; i += 4096) memory_[i] = 0;
    touched_ = used;
}

namespace {

// A frame's rows as the core sees them: with bottomUp, row 0 is the last in
// memory.
struct CoreRows {
    uint8_t* pixels;
    uint32_t width, height;
    bool bottomUp;

    size_t RowBytes() const { return 4 * size_t(width); }
    uint8_t* Row(uint32_t y) const { return pixels + RowBytes() * (bottomUp ? height - 1 - y : y); }
};

// Filters one band with its edges. Top down the band is filtered where it
// is; bottom up its rows go to the core in reverse through `copy`, and back.
// The core keeps every fourth byte, so they go back whole.
void FilterBand(const CoreRows& frame, const BandRows& band, const BandEdges& edges, uint8_t* copy,
                uint8_t lowThreshold, uint8_t highThreshold, const RowScratch& scratch) {
    const size_t rowBytes = frame.RowBytes();
    const uint32_t rows = band.end - band.first;
    uint8_t* const at = frame.bottomUp ? copy : frame.Row(band.first);
    if (frame.bottomUp) {
        for (uint32_t y = 0; y < rows; ++y) std::memcpy(copy + y * rowBytes, frame.Row(band.first + y), rowBytes);
    }
    ReduceNoiseFrameOnlyOutOfPlace(ConstFrameView{at, frame.width, rows, int32_t(rowBytes)},
                                   FrameView{at, frame.width, rows, int32_t(rowBytes)}, edges, lowThreshold,
                                   highThreshold, scratch);
    if (frame.bottomUp) {
        for (uint32_t y = 0; y < rows; ++y) std::memcpy(frame.Row(band.first + y), copy + y * rowBytes, rowBytes);
    }
}

}  // namespace

// The bands come from the band plan (core/band_plan.h), top to bottom as
// the core sees the rows. A band's row below is not filtered yet, so it is
// read where it is; its row above was written by the band before, whose
// input of it was kept in `above` before that band was filtered.
bool FrameFilter::Filter(uint8_t* pixels, uint8_t lowThreshold, uint8_t highThreshold, bool bottomUp, RowFetch fetch,
                         void* context) {
    const CoreRows frame{pixels, width_, height_, bottomUp};
    const size_t rowBytes = frame.RowBytes();
    const RowScratch scratch{memory_.get(), scratchBytes_};
    uint8_t* above = scratch.bytes + scratchBytes_;
    uint8_t* next = above + rowBytes;
    uint8_t* const copy = next + rowBytes;
    const BandPlan plan = PlanBandsOfRows(height_, bandRows_);
    uint32_t fetched = fetch != nullptr ? 0 : height_;  // rows [0, fetched) as the core sees them are there
    for (uint32_t k = 0; k < plan.count; ++k) {
        const BandRows band = RowsOfBand(plan, k);
        const bool last = band.end == height_;
        const uint32_t bottom = last ? band.end : band.end + 1;  // the band and its row below
        if (bottom > fetched) {
            if (!fetch(context, bottomUp ? height_ - bottom : fetched, bottom - fetched)) return false;
            fetched = bottom;
        }
        TouchMemory(bottomUp);
        if (!last) std::memcpy(next, frame.Row(band.end - 1), rowBytes);
        const BandEdges edges{band.first > 0 ? above : nullptr, last ? nullptr : frame.Row(band.end)};
        FilterBand(frame, band, edges, copy, lowThreshold, highThreshold, scratch);
        std::swap(above, next);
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

BandPlan ImageBands(uint32_t width, uint32_t height, unsigned threads) {
    return PlanBands(width, height, threads, kMinBandRows, 0);
}

bool FilterImage(Image* image, uint8_t lowThreshold, uint8_t highThreshold, bool bottomUp, unsigned threads,
                 std::string* error) {
    const uint32_t width = image->width, height = image->height;
    const BandPlan plan = ImageBands(width, height, threads);
    if (plan.count == 1) {
        FrameFilter filter;
        if (!filter.Allocate(width, height, error)) return false;
        filter.Filter(image->pixels.data(), lowThreshold, highThreshold, bottomUp);
        return true;
    }
    // Each band's scratch, then the rows at the cuts.
    const size_t rowBytes = 4 * size_t(width);
    size_t scratchBytes = 0, keptBytes = 0;
    std::unique_ptr<uint8_t[]> memory;
    if (FrameOnlyScratchBytes(width, &scratchBytes) && KeptRowsBytes(plan, rowBytes, &keptBytes) &&
        scratchBytes <= (SIZE_MAX - keptBytes) / plan.count) {
        memory.reset(new (std::nothrow) uint8_t[scratchBytes * plan.count + keptBytes]);
    }
    if (!memory) {
        *error =
            "out of memory for the bands of a " + std::to_string(width) + "x" + std::to_string(height) + " picture";
        return false;
    }
    if (bottomUp) FlipRows(image->pixels.data(), width, height);
    const FrameView frame{image->pixels.data(), width, height, int32_t(rowBytes)};
    const ConstFrameView in{frame.pixels, width, height, frame.pitch};
    uint8_t* const kept = memory.get() + scratchBytes * plan.count;
    KeepNeighbourRows(plan, in, kept);
    auto run = [&](uint32_t k) {
        const BandRows rows = RowsOfBand(plan, k);
        ReduceNoiseFrameOnlyOutOfPlace(BandOf(in, rows), BandOf(frame, rows), EdgesOfBand(plan, k, in, kept),
                                       lowThreshold, highThreshold,
                                       RowScratch{memory.get() + scratchBytes * k, scratchBytes});
    };
    std::vector<std::thread> workers;
    for (uint32_t k = 1; k < plan.count; ++k) {
        try {
            workers.emplace_back(run, k);
        } catch (const std::exception&) {
            run(k);  // no thread (or no room to list it): this band on the calling thread
        }
    }
    run(0);
    for (std::thread& t : workers) t.join();
    if (bottomUp) FlipRows(image->pixels.data(), width, height);
    return true;
}

}  // namespace noise_reducer::cli
