// SPDX-License-Identifier: GPL-2.0-or-later
// One 32-bit frame as the noise-reduction core sees it, and the per-instance
// record that carries the work buffers and the two thresholds.
#pragma once

#include <cstddef>
#include <cstdint>

namespace noise_reducer {

// Pixel (x, y) begins at pixels + y * pitch + 4 * x. Bytes 0, 1 and 2 of a
// pixel are the colour channels (blue, green, red in the host's format); the
// fourth byte is never computed. The bytes of a row past 4 * width are
// padding and are neither read nor written.
struct FrameView {
    uint8_t* pixels;
    uint32_t width;   // at least 1
    uint32_t height;  // at least 1
    int32_t pitch;    // positive, at least 4 * width
};

// A frame that is only read, addressed as FrameView.
struct ConstFrameView {
    const uint8_t* pixels;
    uint32_t width;
    uint32_t height;
    int32_t pitch;
};

// The input rows just outside a band of rows cut from a larger frame: the
// row above the band's first row and the row below its last, 4 * width
// bytes each (pixels only, read and never written); null where the band
// reaches the frame's top or bottom. With them the band's rows come out as
// they do in the whole frame.
struct BandEdges {
    const uint8_t* rowAbove;
    const uint8_t* rowBelow;
};

// Held by the host, one per filter instance; the core only reads it. The
// three buffers are laid out exactly like the frame (same pitch) and each
// covers pitch * height bytes. With 4-byte addresses the record is 16 bytes.
struct NoiseReducerInstance {
    uint8_t* blurBuffer;    // smoothed image
    uint8_t* maxBuffer;     // per-channel upper envelope
    uint8_t* minBuffer;     // per-channel lower envelope
    uint8_t lowThreshold;   // contrast below this: take the smoothed pixel
    uint8_t highThreshold;  // contrast at or above this: leave the pixel
};

// Work rows for ReduceNoiseFrameOnly, held by the caller: instead of three
// full-frame buffers, a ring of kScratchRowsPerBuffer rows of 4 * width bytes
// for each of the blur, the upper and the lower envelope, back to back in one
// block (the blur's rows first, then the upper's, then the lower's). The
// block needs FrameOnlyScratchBytes(width) bytes (core/noise_reducer.h), any
// alignment; its content before and after a call means nothing. One block
// serves one call at a time.
struct RowScratch {
    uint8_t* bytes;
    size_t size;  // bytes available at `bytes`
};

// Row y of each buffer lives in ring row y % kScratchRowsPerBuffer: a row
// reads and writes its own row and the next one of the upper envelope.
constexpr uint32_t kScratchRowsPerBuffer = 2;

}  // namespace noise_reducer
