// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/windows/host_frame.h"

#include <cstring>

#include "core/noise_reducer.h"
#include "tests/windows/harness.h"
#include "tools/xorshift32.h"

using namespace noise_reducer;

namespace {

// Builds a guarded test frame in one block of memory, fills it with seeded content, computes what
// the portable core makes of the same bytes and compares the two. Reference works on a copy of
// memory as it stands, so it has to run after Fill and before the module changes the pixels in
// place. Matches then holds memory against that copy, guards and padding included.
uint8_t Clamp(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

}  // namespace

// The pitch must be positive and at least 4 * width. Width 10, height 3 and pitch 48 give 2 * 64 +
// 144 = 272 bytes, with the first pixel at offset 64.
HostFrame::HostFrame(Geometry g) : geometry(g), memory(2 * kGuard + static_cast<size_t>(g.pitch) * g.height) {
    pixels = memory.data() + kGuard;
    for (int i = 0; i < bitmap::kSlots; ++i) {
        destination[i] = 0xb17b0000u + i;
        source[i] = 0x5cc00000u + i;
    }
    destination[bitmap::kPixels] = ToSlot(pixels);
    destination[bitmap::kDepth] = 32;
    destination[bitmap::kWidth] = g.width;
    destination[bitmap::kHeight] = g.height;
    // Wrong on purpose until ParamProc copies the source's values.
    destination[bitmap::kPitch] = 0x7777;
    destination[bitmap::kModulo] = 0x6666;
    destination[bitmap::kOffset] = 0x5555;

    // The source frame's pixels are not the module's business.
    source[bitmap::kPixels] = kUnusedSlot;
    source[bitmap::kDepth] = 32;
    source[bitmap::kWidth] = g.width;
    source[bitmap::kHeight] = g.height;
    source[bitmap::kPitch] = static_cast<Slot>(g.pitch);
    // Bytes from the end of one row's pixels to the next row: pitch 48 and width 10 leave 8.
    source[bitmap::kModulo] = static_cast<Slot>(g.pitch - 4 * static_cast<int32_t>(g.width));
    source[bitmap::kOffset] = 0;

    // Taken only after every slot is set, so a later comparison also shows writes to slots the
    // module has no use for.
    std::memcpy(destinationAfterParam, destination, sizeof destination);
    destinationAfterParam[bitmap::kPitch] = source[bitmap::kPitch];
    destinationAfterParam[bitmap::kModulo] = source[bitmap::kModulo];
    destinationAfterParam[bitmap::kOffset] = source[bitmap::kOffset];
    std::memcpy(sourceAsGiven, source, sizeof source);
}

void HostFrame::Fill(uint32_t seed) {
    Xorshift32 random(seed * 2654435761u + 0x9e3779b9u);
    // Covers the whole block first; the loops below overwrite the pixels only, which leaves this
    // pattern in guards and padding.
    for (size_t i = 0; i < memory.size(); ++i) memory[i] = static_cast<uint8_t>(0x3c ^ (i * 7));
    for (uint32_t y = 0; y < geometry.height; ++y) {
        uint8_t* row = pixels + static_cast<size_t>(y) * geometry.pitch;
        for (uint32_t x = 0; x < geometry.width; ++x) {
            // The region moves on by one per block to the right and by three per block down, so 18
            // by 12 pixels already hold all six.
            const uint32_t region = (x / 6 + 3 * (y / 6) + seed) % 6;
            // One level per 6 by 6 block, so that flat blocks are truly flat.
            const int base = 40 + static_cast<int>(((x / 6) * 37 + (y / 6) * 11 + seed) % 160);
            for (int c = 0; c < 4; ++c) {
                // Drawn for every channel, even where the region ignores it, so the sequence
                // depends on the pixel's position alone.
                const uint32_t r = random.Next();
                uint8_t v = 0;
                // The base lies from 40 to 199 and the widest noise is 40 either way, so regions 0
                // to 3 stay within 0 to 239.
                switch (region) {
                    case 0: v = Clamp(base); break;
                    case 1: v = Clamp(base + static_cast<int>(r % 7) - 3); break;
                    case 2: v = Clamp(base + static_cast<int>(r % 25) - 12); break;
                    case 3: v = Clamp(base + static_cast<int>(r % 81) - 40); break;
                    case 4: v = static_cast<uint8_t>(r); break;
                    default: v = (r & 1) ? 255 : 0; break;
                }
                // The fourth byte is random everywhere: it must come out as
                // the core leaves it, whatever it held.
                row[4 * x + c] = c == 3 ? static_cast<uint8_t>(r >> 8) : v;
            }
        }
    }
}

std::vector<uint8_t> HostFrame::Reference(uint8_t low, uint8_t high, const uint8_t* blurBefore,
                                          BandCounts* bands) const {
    std::vector<uint8_t> result = memory;
    const size_t bytes = FrameBytes();
    // The blur buffer is copied because the core writes to it and the caller's bytes must survive.
    std::vector<uint8_t> blur(blurBefore, blurBefore + bytes), maxima(bytes), minima(bytes);
    NoiseReducerInstance instance{blur.data(), maxima.data(), minima.data(), low, high};
    const FrameView view{result.data() + kGuard, geometry.width, geometry.height, geometry.pitch};
    ReduceNoisePortable(view, instance);
    if (bands != nullptr) {
        for (uint32_t y = 0; y < geometry.height; ++y) {
            for (uint32_t x = 0; x < geometry.width; ++x) {
                const size_t i = static_cast<size_t>(y) * geometry.pitch + 4 * x;
                // The largest spread of the first three channels decides the band. With thresholds
                // 10 and 20, a contrast of 9 is replaced, 10 and 19 are mixed, 20 is unchanged.
                // Counts add to what the caller's struct already holds.
                int contrast = 0;
                for (int c = 0; c < 3; ++c) {
                    const int d = maxima[i + c] - minima[i + c];
                    if (d > contrast) contrast = d;
                }
                if (contrast < low) {
                    ++bands->replaced;
                } else if (contrast < high) {
                    ++bands->mixed;
                } else {
                    ++bands->unchanged;
                }
            }
        }
    }
    return result;
}

bool HostFrame::Matches(const std::vector<uint8_t>& expected) const {
    for (size_t i = 0; i < memory.size(); ++i) {
        if (memory[i] == expected[i]) continue;
        if (i < kGuard || i >= kGuard + FrameBytes()) {
            // Before the frame the unsigned difference wraps and the cast turns it negative: index
            // 60 reports as -4. Behind the frame, counting starts at 0.
            FAIL("guard byte %d around the frame changed from %u to %u",
                 static_cast<int>(i < kGuard ? i - kGuard : i - kGuard - FrameBytes()), expected[i], memory[i]);
            return false;
        }
        // With pitch 48 and width 10, offset 57 is row 1, pixel 2, byte 1, while offset 90 is byte
        // 42 of row 1 and so padding.
        const size_t at = i - kGuard;
        const size_t y = at / geometry.pitch, inRow = at % geometry.pitch;
        if (inRow >= 4 * static_cast<size_t>(geometry.width)) {
            FAIL("padding byte %d of row %d changed from %u to %u", static_cast<int>(inRow), static_cast<int>(y),
                 expected[i], memory[i]);
        } else {
            FAIL("pixel (%d, %d) byte %d: module gave %u, the portable core %u", static_cast<int>(inRow / 4),
                 static_cast<int>(y), static_cast<int>(inRow % 4), memory[i], expected[i]);
        }
        return false;
    }
    return true;
}
