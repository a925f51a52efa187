// SPDX-License-Identifier: GPL-2.0-or-later
// The portable noise-reduction core. Clear rather than clever: every later
// kernel is proven byte for byte against this file.
#include "core/noise_reducer.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace noise_reducer {

namespace {

constexpr int kChannels = 3;  // bytes 0..2 of a pixel; byte 3 is never computed

// Truncating half-sum; the 9-bit sum is formed in an unsigned int.
inline uint8_t Half(uint8_t a, uint8_t b) { return static_cast<uint8_t>((unsigned(a) + unsigned(b)) >> 1); }
inline uint8_t Larger(uint8_t a, uint8_t b) { return a > b ? a : b; }
inline uint8_t Smaller(uint8_t a, uint8_t b) { return a < b ? a : b; }

inline uint8_t* Row(uint8_t* base, int32_t pitch, uint32_t y) {
    return base + static_cast<size_t>(y) * static_cast<size_t>(pitch);
}

// Step 1 for one row: a forward sweep of pairs from the frame, the last pixel
// copied whole (fourth byte included), then a backward sweep in which each
// buffer meets its own left neighbour, still holding its forward value.
void HorizontalStep(const uint8_t* f, uint8_t* b, uint8_t* mx, uint8_t* mn, uint32_t width) {
    for (uint32_t x = 0; x + 1 < width; ++x) {
        for (int c = 0; c < kChannels; ++c) {
            const size_t i = 4 * size_t(x) + c;
            const uint8_t p = f[i], q = f[i + 4];
            b[i] = Half(p, q);
            mx[i] = Larger(p, q);
            mn[i] = Smaller(p, q);
        }
    }
    const size_t last = 4 * size_t(width - 1);
    std::memcpy(b + last, f + last, 4);
    std::memcpy(mx + last, f + last, 4);
    std::memcpy(mn + last, f + last, 4);
    for (uint32_t x = width - 1; x >= 1; --x) {
        for (int c = 0; c < kChannels; ++c) {
            const size_t i = 4 * size_t(x) + c;
            b[i] = Half(b[i], b[i - 4]);
            mx[i] = Larger(mx[i], mx[i - 4]);
            mn[i] = Smaller(mn[i], mn[i - 4]);
        }
    }
}

// One row of a vertical step: the neighbouring row of the blur buffer widens
// all three buffers; the envelopes never read their own neighbouring rows.
void VerticalStep(uint8_t* b, uint8_t* mx, uint8_t* mn, const uint8_t* neighbourBlur, uint32_t width) {
    for (uint32_t x = 0; x < width; ++x) {
        for (int c = 0; c < kChannels; ++c) {
            const size_t i = 4 * size_t(x) + c;
            const uint8_t v = neighbourBlur[i];
            b[i] = Half(b[i], v);
            mx[i] = Larger(mx[i], v);
            mn[i] = Smaller(mn[i], v);
        }
    }
}

// The blur's horizontal step alone: the bytes HorizontalStep leaves in b.
void HorizontalBlurStep(const uint8_t* f, uint8_t* b, uint32_t width) {
    for (uint32_t x = 0; x + 1 < width; ++x) {
        for (int c = 0; c < kChannels; ++c) {
            const size_t i = 4 * size_t(x) + c;
            b[i] = Half(f[i], f[i + 4]);
        }
    }
    const size_t last = 4 * size_t(width - 1);
    std::memcpy(b + last, f + last, 4);
    for (uint32_t x = width - 1; x >= 1; --x) {
        for (int c = 0; c < kChannels; ++c) {
            const size_t i = 4 * size_t(x) + c;
            b[i] = Half(b[i], b[i - 4]);
        }
    }
}

// Replaces, mixes or keeps every pixel of one frame row by its contrast. A
// pixel replaced whole takes the blur pixel's fourth byte too, or with
// kKeepFourth keeps its own.
template <bool kKeepFourth>
void BlendRow(uint8_t* f, const uint8_t* b, const uint8_t* mx, const uint8_t* mn, uint32_t width, int32_t lo,
              int32_t hi) {
    for (uint32_t x = 0; x < width; ++x) {
        const size_t p = 4 * size_t(x);
        int32_t r = 0;
        for (int c = 0; c < kChannels; ++c) {
            const int32_t d = int32_t(mx[p + c]) - int32_t(mn[p + c]);
            if (d > r) r = d;
        }
        if (r < lo) {
            std::memcpy(f + p, b + p, kKeepFourth ? kChannels : 4);
        } else if (r < hi) {
            // lo <= r < hi, so the divisor is at least 1; the quotient lies
            // between the blur and the input value. Fourth byte kept.
            for (int c = 0; c < kChannels; ++c) {
                const int32_t mixed = (int32_t(b[p + c]) * (hi - r) + int32_t(f[p + c]) * (r - lo)) / (hi - lo);
                f[p + c] = static_cast<uint8_t>(mixed);
            }
        }
    }
}

}  // namespace

void FillNeighbourhoodBuffers(const FrameView& frame, const NoiseReducerInstance& instance) {
    const uint32_t w = frame.width, h = frame.height;
    const int32_t pitch = frame.pitch;
    uint8_t* const B = instance.blurBuffer;
    uint8_t* const X = instance.maxBuffer;
    uint8_t* const N = instance.minBuffer;

    for (uint32_t y = 0; y < h; ++y) {
        HorizontalStep(Row(frame.pixels, pitch, y), Row(B, pitch, y), Row(X, pitch, y), Row(N, pitch, y), w);
    }
    // Downward: row y + 1 of the blur buffer still holds its horizontal value.
    for (uint32_t y = 0; y + 1 < h; ++y) {
        VerticalStep(Row(B, pitch, y), Row(X, pitch, y), Row(N, pitch, y), Row(B, pitch, y + 1), w);
    }
    // Upward: row y - 1 of the blur buffer still holds its downward value.
    for (uint32_t y = h - 1; y >= 1; --y) {
        VerticalStep(Row(B, pitch, y), Row(X, pitch, y), Row(N, pitch, y), Row(B, pitch, y - 1), w);
    }
}

void BlendByContrast(const FrameView& frame, const NoiseReducerInstance& instance) {
    for (uint32_t y = 0; y < frame.height; ++y) {
        BlendRow<false>(Row(frame.pixels, frame.pitch, y), Row(instance.blurBuffer, frame.pitch, y),
                        Row(instance.maxBuffer, frame.pitch, y), Row(instance.minBuffer, frame.pitch, y), frame.width,
                        instance.lowThreshold, instance.highThreshold);
    }
}

int32_t ReduceNoisePortable(const FrameView& frame, const NoiseReducerInstance& instance) {
    if (frame.width == 0 || frame.height == 0) return 0;
    FillNeighbourhoodBuffers(frame, instance);
    BlendByContrast(frame, instance);
    return 0;
}

bool FrameOnlyScratchBytes(uint32_t width, size_t* bytes) {
    constexpr size_t kPerColumn = 3 * size_t(kScratchRowsPerBuffer) * 4;
    if (size_t(width) > SIZE_MAX / kPerColumn) return false;
    *bytes = size_t(width) * kPerColumn;
    return true;
}

bool RowScratchFits(const RowScratch& scratch, uint32_t width) {
    size_t need = 0;
    return scratch.bytes != nullptr && FrameOnlyScratchBytes(width, &need) && scratch.size >= need;
}

// The portable passes over two rows per buffer. Row y needs the horizontal
// values of its own row, the horizontal blur of row y + 1 and the blur of row
// y - 1 after the downward step (B2(y - 1)); with p = y % 2 and q the other
// ring row:
//   blur[p], max[p], min[p]  the horizontal step of row y, then the downward
//                            step: blur[p] = B2(y), kept for row y + 1
//   max[q]                   the horizontal blur of row y + 1 (scratch)
//   min[q]                   the blur of row y: B2(y), then the upward step
//   blur[q]                  B2(y - 1), left by row y - 1
// Input row y + 1 is read before output row y is written, so in place both
// are unfiltered. A band's row above is taken as row -1, run for B2(-1)
// alone; its row below is read as row h, never filtered itself.
int32_t ReduceNoiseFrameOnlyOutOfPlacePortable(const ConstFrameView& in, const FrameView& out, const BandEdges& edges,
                                               uint8_t lowThreshold, uint8_t highThreshold, const RowScratch& scratch) {
    if (in.width != out.width || in.height != out.height) return -1;
    const uint32_t w = in.width, h = in.height;
    if (w == 0 || h == 0) return 0;
    if (!RowScratchFits(scratch, w)) return -1;
    const size_t rowBytes = 4 * size_t(w);
    uint8_t* const blur[2] = {scratch.bytes, scratch.bytes + rowBytes};
    uint8_t* const max[2] = {scratch.bytes + 2 * rowBytes, scratch.bytes + 3 * rowBytes};
    uint8_t* const min[2] = {scratch.bytes + 4 * rowBytes, scratch.bytes + 5 * rowBytes};
    // Input row y for y from -1 (the row above) to h (the row below); null
    // where there is none.
    auto input = [&](int64_t y) -> const uint8_t* {
        if (y < 0) return edges.rowAbove;
        if (y >= int64_t(h)) return edges.rowBelow;
        return in.pixels + size_t(y) * size_t(in.pitch);
    };
    const int64_t top = edges.rowAbove != nullptr ? -1 : 0;
    for (int64_t y = top; y < int64_t(h); ++y) {
        const uint32_t p = uint32_t(y - top) % 2, q = p ^ 1;
        const uint8_t* const f = input(y);
        HorizontalStep(f, blur[p], max[p], min[p], w);
        if (const uint8_t* below = input(y + 1)) {
            HorizontalBlurStep(below, max[q], w);
            VerticalStep(blur[p], max[p], min[p], max[q], w);
        }
        if (y < 0) continue;  // the row above: B2(-1) is all it gives
        std::memcpy(min[q], blur[p], rowBytes);
        if (y > top) VerticalStep(min[q], max[p], min[p], blur[q], w);
        uint8_t* const o = Row(out.pixels, out.pitch, uint32_t(y));
        if (o != f) std::memcpy(o, f, rowBytes);
        BlendRow<true>(o, min[q], max[p], min[p], w, lowThreshold, highThreshold);
    }
    return 0;
}

int32_t ReduceNoiseFrameOnlyPortable(const FrameView& frame, uint8_t lowThreshold, uint8_t highThreshold,
                                     const RowScratch& scratch) {
    return ReduceNoiseFrameOnlyOutOfPlacePortable(ConstFrameView{frame.pixels, frame.width, frame.height, frame.pitch},
                                                  frame, BandEdges{nullptr, nullptr}, lowThreshold, highThreshold,
                                                  scratch);
}

}  // namespace noise_reducer
