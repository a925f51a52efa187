// SPDX-License-Identifier: GPL-2.0-or-later
// The core under fuzzing. Input layout:
//   byte 0, low 2 bits of byte 1: width - 1 (1 to 1024, at most 512)
//   byte 1, high 6 bits:          height - 1 (1 to 32, modulo 32)
//   byte 2:                       row padding, 0 to 39 bytes (any pitch)
//   bytes 3 and 4:                lowThreshold, highThreshold
//   byte 5:                       prior buffer content (0, 255, noise, or bytes)
//   the rest:                     the frame's pixels, row by row; past the
//                                 end of the input, noise seeded by the input
// Missing header bytes count as 0. A frame is capped at 512 pixels by
// lowering its height: the edges and vector tails all lie well inside that.
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>

#include "core/cpu_level.h"
#include "core/noise_reducer.h"
#include "fuzz/byte_noise.h"
#include "fuzz/checks.h"
#include "fuzz/guarded_area.h"
#include "tools/xorshift32.h"

using namespace noise_reducer;

namespace fuzzcheck {
namespace {

// Turns one input into a small frame and three work buffers, and checks that ReduceNoise leaves
// the same bytes as ReduceNoisePortable at each CPU level that can be forced. The portable core
// runs first, once over the chosen buffer content and once over its complement; those two results
// must agree in their channels and then serve as references. Each level then repeats both runs on
// fresh copies. The first fault ends the check and comes back as text, an empty string meaning a
// pass. The forced CPU level outlives the call, so each way out after forcing restores the earlier
// one.
constexpr uint32_t kMaxPixels = 512;

// One kernel run's four areas, all of the same geometry. The geometry is not kept here, so Filter
// must be given the width, height and pitch the Run was built with. Filter changes the areas, so a
// starting state that is needed again has to be copied first.
struct Run {
    GuardedArea frame, blur, max, min;
    explicit Run(uint32_t w, uint32_t h, int32_t pitch)
        : frame(w, h, pitch), blur(w, h, pitch), max(w, h, pitch), min(w, h, pitch) {}

    void Poison() {
        frame.Poison();
        blur.Poison();
        max.Poison();
        min.Poison();
    }
    void Unpoison() {
        frame.Unpoison();
        blur.Unpoison();
        max.Unpoison();
        min.Unpoison();
    }

    // Runs one kernel on this run's areas, with the guards poisoned.
    void Filter(bool portable, uint32_t w, uint32_t h, int32_t pitch, uint8_t lo, uint8_t hi) {
        const FrameView view{frame.Base(), w, h, pitch};
        const NoiseReducerInstance instance{blur.Base(), max.Base(), min.Base(), lo, hi};
        Poison();
        if (portable) {
            ReduceNoisePortable(view, instance);
        } else {
            ReduceNoise(view, instance);
        }
        // Compare and GuardDamage come after this, so they work on areas that are no longer
        // poisoned.
        Unpoison();
    }

    // Stops at the first area that differs, the frame before the buffers, and puts its name before
    // the difference. Empty means all four agree.
    std::string Compare(const Run& want, bool channelsOnly) const {
        struct Part {
            const char* name;
            const GuardedArea& got;
            const GuardedArea& want;
        } parts[] = {{"frame", frame, want.frame},
                     {"blurBuffer", blur, want.blur},
                     {"maxBuffer", max, want.max},
                     {"minBuffer", min, want.min}};
        for (const Part& p : parts) {
            const std::string d = channelsOnly ? p.got.FirstChannelDifference(p.want) : p.got.FirstDifference(p.want);
            if (!d.empty()) return std::string(p.name) + ": " + d;
        }
        return std::string();
    }

    std::string GuardDamage() const {
        // Both arrays must keep the same order, as one index picks the area and its name.
        const GuardedArea* areas[] = {&frame, &blur, &max, &min};
        const char* names[] = {"frame", "blurBuffer", "maxBuffer", "minBuffer"};
        for (int i = 0; i < 4; ++i) {
            const std::string d = areas[i]->GuardDamage();
            if (!d.empty()) return std::string(names[i]) + ": " + d;
        }
        return std::string();
    }
};

}  // namespace

std::string CheckCore(const uint8_t* data, size_t size) {
    uint8_t header[6] = {0, 0, 0, 0, 0, 0};
    std::memcpy(header, data, size < 6 ? size : 6);
    const uint32_t w = std::min(kMaxPixels, 1 + (header[0] | (uint32_t(header[1] & 3) << 8)));
    uint32_t h = 1 + (header[1] >> 2) % 32;
    // The width is at most 512 by now, so the quotient is at least 1. For example, 100x32 is 3200
    // pixels, and the height drops to 512 / 100 = 5.
    if (w * h > kMaxPixels) h = kMaxPixels / w;
    const int32_t pitch = int32_t(4 * w + header[2] % 40);
    const uint8_t lo = header[3], hi = header[4], prior = header[5] & 3;
    const uint8_t* pixels = data + (size < 6 ? size : 6);
    const size_t pixelBytes = size < 6 ? 0 : size - 6;

    uint64_t seed = 0x9E3779B97F4A7C15ull;
    for (size_t i = 0; i < size; ++i) seed = (seed ^ data[i]) * 0x100000001B3ull;
    // Folds the high half of the hash into the low half, so the 32-bit seed draws on both. The
    // frame's filler and the buffers' noise come from this one stream in turn, so reordering the
    // loops below would change what an input stands for.
    Xorshift32 noise(uint32_t(seed ^ (seed >> 32)));

    Run input(w, h, pitch);
    size_t next = 0;
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t b = 0; b < 4 * w; ++b) {
            input.frame.Pixel(0, y)[b] = next < pixelBytes ? pixels[next] : uint8_t(noise.Next() >> 24);
            ++next;
        }
    }
    GuardedArea* buffers[] = {&input.blur, &input.max, &input.min};
    for (GuardedArea* buffer : buffers) {
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t b = 0; b < 4 * w; ++b) {
                uint8_t v = 0;
                switch (prior) {
                    case 0: v = 0; break;
                    case 1: v = 255; break;
                    case 2: v = uint8_t(noise.Next() >> 24); break;
                    // Shifted by 7 bytes and wrapped round the input, so a buffer does not simply
                    // mirror the frame. With w = 2, y = 1, b = 3 and 10 pixel bytes, the index is
                    // (8 + 3 + 7) % 10 = 8. With no pixel bytes, the test keeps the modulo from
                    // dividing by zero.
                    default: v = pixelBytes ? pixels[(y * 4 * w + b + 7) % pixelBytes] : 0; break;
                }
                buffer->Pixel(0, y)[b] = v;
            }
        }
    }
    // The same frame over the complementary prior content.
    Run inverted = input;
    // Flipping every bit makes each of these bytes differ from its counterpart in the first set,
    // whatever the prior content was.
    for (GuardedArea* buffer : {&inverted.blur, &inverted.max, &inverted.min}) {
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t b = 0; b < 4 * w; ++b) buffer->Pixel(0, y)[b] ^= 0xFF;
        }
    }

    const std::string where = std::to_string(w) + "x" + std::to_string(h) + " pitch " + std::to_string(pitch) +
                              " thresholds " + std::to_string(lo) + "/" + std::to_string(hi) + ": ";

    Run reference = input;
    reference.Filter(true, w, h, pitch, lo, hi);
    // Guards are checked before the result is used as a reference for anything else.
    std::string fault = reference.GuardDamage();
    if (!fault.empty()) return where + "portable core: " + fault;

    Run referenceInverted = inverted;
    referenceInverted.Filter(true, w, h, pitch, lo, hi);
    fault = referenceInverted.GuardDamage();
    if (!fault.empty()) return where + "portable core: " + fault;
    // Only the channels are compared, since these two runs started from opposite buffer bytes. The
    // comparisons per level below start from equal bytes and so can be complete.
    fault = referenceInverted.Compare(reference, true);
    if (!fault.empty()) return where + "portable core depends on the buffers' prior content: " + fault;

    const CpuLevel before = ActiveCpuLevel();
    for (int i = 0; i < CpuLevelCount(); ++i) {
        const CpuLevel level = CpuLevel(i);
        // A level that cannot be forced is passed over, not counted as a fault.
        if (!ForceCpuLevel(level)) continue;
        for (int pass = 0; pass < 2; ++pass) {
            Run run = pass == 0 ? input : inverted;
            run.Filter(false, w, h, pitch, lo, hi);
            // Each pass is held against the reference that began with the same buffer content,
            // which is what allows the full comparison.
            fault = run.Compare(pass == 0 ? reference : referenceInverted, false);
            if (fault.empty()) fault = run.GuardDamage();
            if (!fault.empty()) {
                ForceCpuLevel(before);
                return where + CpuLevelName(level) + (pass == 0 ? "" : " (inverted prior buffers)") + ": " + fault;
            }
        }
    }
    ForceCpuLevel(before);
    return std::string();
}

}  // namespace fuzzcheck
