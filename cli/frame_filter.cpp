#include "cli/frame_filter.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

#include "core/noise_reducer.h"

namespace cli {
namespace {

// Bands thinner than this are not worth a thread of their own.
constexpr uint32_t kMinBandRows = 16;

}  // namespace

bool FrameFilter::Allocate(uint32_t width, uint32_t height, std::string* error) {
    // No fill: the core writes channels 0 to 2 of every buffer pixel before
    // it reads them, and the fourth bytes it leaves in replaced pixels are
    // overwritten with the input's alpha.
    const size_t pixels = size_t(width) * height;
    blur_.reset(new (std::nothrow) uint8_t[4 * pixels]);
    max_.reset(new (std::nothrow) uint8_t[4 * pixels]);
    min_.reset(new (std::nothrow) uint8_t[4 * pixels]);
    alpha_.reset(new (std::nothrow) uint8_t[pixels]);
    if (!blur_ || !max_ || !min_ || !alpha_) {
        blur_.reset();
        max_.reset();
        min_.reset();
        alpha_.reset();
        *error = "out of memory for the work buffers of a " + std::to_string(width) + "x" + std::to_string(height) +
                 " frame";
        return false;
    }
    width_ = width;
    height_ = height;
    return true;
}

uint64_t FrameFilter::BytesFor(uint32_t width, uint32_t height) { return 13 * uint64_t(width) * height; }

void FrameFilter::Filter(uint8_t* pixels, uint8_t lowThreshold, uint8_t highThreshold, bool bottomUp) {
    const size_t count = size_t(width_) * height_;
    // The core leaves the blur buffer's fourth byte in pixels it replaces;
    // the tool's promise is the input's own alpha everywhere.
    for (size_t i = 0; i < count; ++i) alpha_[i] = pixels[4 * i + 3];
    if (bottomUp) FlipRows(pixels, width_, height_);
    const FrameView frame{pixels, width_, height_, int32_t(4 * width_)};
    const NoiseReducerInstance instance{blur_.get(), max_.get(), min_.get(), lowThreshold, highThreshold};
    ReduceNoise(frame, instance);
    if (bottomUp) FlipRows(pixels, width_, height_);
    for (size_t i = 0; i < count; ++i) pixels[4 * i + 3] = alpha_[i];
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
            *error = "out of memory for the bands of a " + std::to_string(width) + "x" + std::to_string(height) +
                     " picture";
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

}  // namespace cli
