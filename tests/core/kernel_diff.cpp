// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/core/kernel_diff.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "core/noise_reducer.h"
#include "tools/split_mix64.h"

using namespace noise_reducer;

namespace {

// Memory whose last byte is followed by a page that cannot be read or
// written: a kernel that reads or writes past the last row's last pixel
// faults on it, with or without a sanitizer.
class FencedMemory {
public:
    explicit FencedMemory(size_t bytes) {
#if defined(_WIN32)
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        page_ = info.dwPageSize;
#else
        page_ = size_t(sysconf(_SC_PAGESIZE));
#endif
        const size_t usable = (bytes + page_ - 1) / page_ * page_;
        total_ = usable + page_;
#if defined(_WIN32)
        base_ = static_cast<uint8_t*>(VirtualAlloc(nullptr, total_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old;
        if (base_ && !VirtualProtect(base_ + usable, page_, PAGE_NOACCESS, &old)) base_ = nullptr;
#else
        void* p = mmap(nullptr, total_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base_ = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
        if (base_ && mprotect(base_ + usable, page_, PROT_NONE) != 0) base_ = nullptr;
#endif
        data_ = base_ ? base_ + usable - bytes : nullptr;
    }
    ~FencedMemory() {
        if (!base_) return;
#if defined(_WIN32)
        VirtualFree(base_, 0, MEM_RELEASE);
#else
        munmap(base_, total_);
#endif
    }
    FencedMemory(const FencedMemory&) = delete;
    FencedMemory& operator=(const FencedMemory&) = delete;
    uint8_t* data() const { return data_; }

private:
    size_t page_ = 4096, total_ = 0;
    uint8_t* base_ = nullptr;
    uint8_t* data_ = nullptr;
};

constexpr size_t kGuard = 64;

// One of the four areas with guard bytes in front and (unless tightEnd) behind
// the last row's last pixel; without them, a fence page or a sanitizer
// catches any access past it.
struct Area {
    std::vector<uint8_t> storage;
    size_t span = 0;  // (height - 1) * pitch + 4 * width

    void Make(size_t spanBytes, bool tightEnd) {
        span = spanBytes;
        storage.assign(kGuard + span + (tightEnd ? 0 : kGuard), 0);
    }
    uint8_t* Base() { return storage.data() + kGuard; }
};

struct Case {
    uint32_t width, height;
    int32_t pitch;
    uint8_t lo, hi;
    int content;  // see FillFrame
    int prefill;  // see FillBuffer
    bool tightEnd;
};

const char* const kContentNames[] = {"noise", "smooth", "blocks", "flat", "mixed"};
const char* const kPrefillNames[] = {"random", "zero", "ones", "pattern"};

// Frame content that reaches every branch of the blend: pure noise (nothing
// replaced), smooth gradients with a little noise (mostly replaced or mixed),
// flat blocks with sharp edges, one flat colour, and a mix of them by row.
void FillFrame(Area& a, const Case& c, SplitMix64& rng) {
    for (auto& byte : a.storage) byte = rng.Byte();  // padding and guards too
    const uint32_t amplitude = 1 + rng.Below(24);
    const uint8_t flat[4] = {rng.Byte(), rng.Byte(), rng.Byte(), rng.Byte()};
    for (uint32_t y = 0; y < c.height; ++y) {
        int content = c.content;
        if (content == 4) content = int((y / 2 + rng.Below(2)) % 4);
        uint8_t* row = a.Base() + size_t(y) * size_t(c.pitch);
        for (uint32_t x = 0; x < c.width; ++x) {
            uint8_t* p = row + 4 * size_t(x);
            for (int ch = 0; ch < 4; ++ch) {
                switch (content) {
                    case 0: p[ch] = rng.Byte(); break;
                    case 1: {
                        const int base = int((x * 3 + y * 5 + uint32_t(ch) * 40) % 256);
                        const int v = base + int(rng.Below(2 * amplitude + 1)) - int(amplitude);
                        p[ch] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
                        break;
                    }
                    case 2: p[ch] = uint8_t(((x / 5 + y / 3) % 3) * 100 + ch * 7 + rng.Below(3)); break;
                    default: p[ch] = ch == 3 ? rng.Byte() : flat[ch]; break;
                }
            }
        }
    }
}

void FillBuffer(Area& a, int prefill, SplitMix64& rng) {
    for (size_t i = 0; i < a.storage.size(); ++i) {
        switch (prefill) {
            case 0: a.storage[i] = rng.Byte(); break;
            case 1: a.storage[i] = 0; break;
            case 2: a.storage[i] = 0xFF; break;
            default: a.storage[i] = uint8_t(i * 37 + 11); break;
        }
    }
}

// Compares two copies of an area; prints the first difference and returns
// false when there is one.
bool SameArea(const Area& want, const Area& got, const char* what, const Case& c, const char* kernelName, uint64_t seed,
              int index, FILE* log) {
    for (size_t i = 0; i < want.storage.size(); ++i) {
        if (want.storage[i] == got.storage[i]) continue;
        const long long off = (long long)i - (long long)kGuard;
        char where[160];
        if (off < 0) {
            std::snprintf(where, sizeof where, "wrote before the first row (%lld bytes before)", -off);
        } else if (size_t(off) >= want.span) {
            std::snprintf(where, sizeof where, "wrote past the right edge of the last row (%lld bytes past)",
                          off - (long long)want.span);
        } else {
            const long long y = off / c.pitch, inRow = off % c.pitch;
            if (inRow >= 4LL * c.width) {
                std::snprintf(where, sizeof where, "wrote past the right edge of row %lld (padding byte %lld)", y,
                              inRow - 4LL * c.width);
            } else {
                std::snprintf(where, sizeof where, "pixel (%lld, %lld) byte %lld", inRow / 4, y, inRow % 4);
            }
        }
        std::fprintf(log,
                     "FAIL %s vs portable: %s: %s: portable %u, %s %u\n"
                     "     case %d: %ux%u pitch %d, thresholds %u/%u, content %s, buffers %s%s; "
                     "replay with NOISE_REDUCER_TEST_SEED=%llu\n",
                     kernelName, what, where, unsigned(want.storage[i]), kernelName, unsigned(got.storage[i]), index,
                     c.width, c.height, c.pitch, unsigned(c.lo), unsigned(c.hi), kContentNames[c.content],
                     kPrefillNames[c.prefill], c.tightEnd ? ", no guard behind" : "", (unsigned long long)seed);
        return false;
    }
    return true;
}

// The case's own random stream, so that every case replays alone from the
// seed and its index.
SplitMix64 CaseRandom(uint64_t seed, int index) {
    return SplitMix64(seed ^ (0xD1B54A32D192ED03ull * uint64_t(index + 1)));
}

// The case's frame and three buffers, each buffer with a different prior
// content.
void MakeInputs(const Case& c, SplitMix64& rng, Area (&areas)[4]) {
    const size_t span = size_t(c.height - 1) * size_t(c.pitch) + 4 * size_t(c.width);
    for (Area& a : areas) a.Make(span, c.tightEnd);
    FillFrame(areas[0], c, rng);
    for (int i = 1; i < 4; ++i) FillBuffer(areas[i], (c.prefill + i - 1) % 4, rng);
}

bool RunCase(ReduceNoiseKernel kernel, const char* kernelName, const Case& c, uint64_t seed, int index, FILE* log) {
    SplitMix64 rng = CaseRandom(seed, index);
    Area want[4];
    MakeInputs(c, rng, want);
    Area got[4] = {want[0], want[1], want[2], want[3]};

    auto run = [&](ReduceNoiseKernel k, Area* a) {
        const FrameView frame{a[0].Base(), c.width, c.height, c.pitch};
        const NoiseReducerInstance instance{a[1].Base(), a[2].Base(), a[3].Base(), c.lo, c.hi};
        return k(frame, instance);
    };
    // Without a guard behind the last row, the kernel runs on copies that end
    // at an inaccessible page.
    auto runFenced = [&](ReduceNoiseKernel k, Area* a) {
        FencedMemory m[4] = {FencedMemory(a[0].storage.size()), FencedMemory(a[1].storage.size()),
                             FencedMemory(a[2].storage.size()), FencedMemory(a[3].storage.size())};
        for (int i = 0; i < 4; ++i) {
            if (!m[i].data()) return -1;
            std::memcpy(m[i].data(), a[i].storage.data(), a[i].storage.size());
        }
        const FrameView frame{m[0].data() + kGuard, c.width, c.height, c.pitch};
        const NoiseReducerInstance instance{m[1].data() + kGuard, m[2].data() + kGuard, m[3].data() + kGuard, c.lo,
                                            c.hi};
        const int32_t result = k(frame, instance);
        for (int i = 0; i < 4; ++i) std::memcpy(a[i].storage.data(), m[i].data(), a[i].storage.size());
        return result;
    };
    bool ok = true;
    if (run(ReduceNoisePortable, want) != 0 || (c.tightEnd ? runFenced(kernel, got) : run(kernel, got)) != 0) {
        std::fprintf(log, "FAIL %s: did not return 0 or had no fenced memory (case %d, seed %llu)\n", kernelName, index,
                     (unsigned long long)seed);
        ok = false;
    }
    const char* const names[4] = {"frame", "blurBuffer", "maxBuffer", "minBuffer"};
    for (int i = 0; i < 4; ++i) ok = SameArea(want[i], got[i], names[i], c, kernelName, seed, index, log) && ok;
    return ok;
}

}  // namespace

uint64_t KernelDiffSeed() {
    const char* text = std::getenv("NOISE_REDUCER_TEST_SEED");
    if (text != nullptr && *text != '\0') return std::strtoull(text, nullptr, 0);
    return uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) * 0x9E3779B97F4A7C15ull;
}

namespace {

// Every case of both differentials: widths 1 to twice the widest register (16
// pixels) plus three, widths around three and four such registers with their
// tails, and a full HD row; heights that reach the first, middle and last row
// paths; tight and padded pitches; every band of the blend, and band widths
// that are powers of two (divided by a shift), narrow and wide; random
// geometry and thresholds on top. Returns the number of cases for which `run`
// returned false, and the number of cases in *count.
template <class Run>
int ForEachCase(uint64_t seed, int* count, Run run) {
    struct Band {
        uint8_t lo, hi;
    };
    SplitMix64 pick(seed);
    const uint8_t t = uint8_t(pick.Below(256));
    uint8_t rlo = uint8_t(pick.Below(255)), rhi = uint8_t(rlo + 1 + pick.Below(255u - rlo));
    const Band bands[] = {{0, 0},     {16, 32}, {0, 255}, {255, 255}, {40, 20},  {t, t},
                          {rlo, rhi}, {0, 1},   {3, 9},   {7, 71},    {100, 228}};

    std::vector<uint32_t> widths;
    for (uint32_t w = 1; w <= 35; ++w) widths.push_back(w);
    for (uint32_t w : {47u, 48u, 49u, 50u, 55u, 63u, 64u, 65u, 66u, 71u, 79u, 100u}) widths.push_back(w);
    const uint32_t heights[] = {1, 2, 3, 4, 5, 9};

    int failed = 0, index = 0;
    auto one = [&](uint32_t w, uint32_t h, int32_t pitch, const Band& b) {
        Case c{w, h, pitch, b.lo, b.hi, int(index % 5), int(index / 5 % 4), index % 7 == 3};
        if (!run(c, index)) ++failed;
        ++index;
    };
    for (uint32_t w : widths) {
        const int32_t pitches[] = {int32_t(4 * w), int32_t(4 * w + 4), int32_t(4 * w + 3 + 8 * (w % 3))};
        for (uint32_t h : heights)
            for (int32_t p : pitches)
                for (const Band& b : bands) one(w, h, p, b);
    }
    for (uint32_t h : {1u, 2u, 3u, 17u}) {
        for (int32_t p : {int32_t(4 * 1920), int32_t(4 * 1920 + 64)})
            for (const Band& b : bands) one(1920, h, p, b);
    }
    for (int i = 0; i < 200; ++i) {
        const uint32_t w = 1 + pick.Below(100), h = 1 + pick.Below(12);
        const int32_t p = int32_t(4 * w + pick.Below(3) * pick.Below(40));
        const uint8_t lo = pick.Byte(), hi = pick.Byte();
        one(w, h, p, Band{lo, hi});
    }
    *count = index;
    return failed;
}

// Whether ReduceNoise replaces pixel (x, y) whole: its contrast, read from
// the reference's envelopes, is below the low threshold.
bool ReplacedWhole(const uint8_t* maxBuffer, const uint8_t* minBuffer, const Case& c, uint32_t x, uint32_t y) {
    const size_t at = size_t(y) * size_t(c.pitch) + 4 * size_t(x);
    int r = 0;
    for (int ch = 0; ch < 3; ++ch) {
        const int d = int(maxBuffer[at + ch]) - int(minBuffer[at + ch]);
        if (d > r) r = d;
    }
    return r < c.lo;
}

// The kernel's row scratch for the case's width, with guards as the case's
// areas have them, filled as `prefill` says; printed and false when its size
// cannot be counted.
bool MakeScratch(const Case& c, int prefill, SplitMix64& rng, const char* kernelName, FILE* log, Area* scratch) {
    size_t bytes = 0;
    if (!FrameOnlyScratchBytes(c.width, &bytes)) {
        std::fprintf(log, "FAIL %s: no scratch size for width %u\n", kernelName, c.width);
        return false;
    }
    scratch->Make(bytes, c.tightEnd);
    FillBuffer(*scratch, prefill, rng);
    return true;
}

// Guard bytes of the scratch: printed and false when the kernel wrote one.
bool ScratchGuardsKept(const Area& before, const Area& after, const Case& c, const char* kernelName, uint64_t seed,
                       int index, FILE* log) {
    for (size_t i = 0; i < before.storage.size(); ++i) {
        if (before.storage[i] == after.storage[i]) continue;
        const long long off = (long long)i - (long long)kGuard;
        if (off >= 0 && size_t(off) < before.span) continue;  // the scratch itself
        std::fprintf(log,
                     "FAIL %s: wrote %s the scratch it asked for (%lld bytes %s)\n"
                     "     case %d: %ux%u pitch %d, thresholds %u/%u, content %s; "
                     "replay with NOISE_REDUCER_TEST_SEED=%llu\n",
                     kernelName, off < 0 ? "before" : "past", off < 0 ? -off : off - (long long)before.span,
                     off < 0 ? "before" : "past", index, c.width, c.height, c.pitch, unsigned(c.lo), unsigned(c.hi),
                     kContentNames[c.content], (unsigned long long)seed);
        return false;
    }
    return true;
}

bool RunFrameOnlyCase(ReduceNoiseFrameOnlyKernel kernel, const char* kernelName, const Case& c, uint64_t seed,
                      int index, FILE* log) {
    SplitMix64 rng = CaseRandom(seed, index);
    Area want[4];
    MakeInputs(c, rng, want);
    Area got = want[0];
    Area scratch;
    if (!MakeScratch(c, c.prefill, rng, kernelName, log, &scratch)) return false;
    const size_t scratchBytes = scratch.span;
    const Area scratchBefore = scratch;

    const FrameView reference{want[0].Base(), c.width, c.height, c.pitch};
    const NoiseReducerInstance instance{want[1].Base(), want[2].Base(), want[3].Base(), c.lo, c.hi};
    int32_t result = ReduceNoisePortable(reference, instance);
    if (c.tightEnd) {
        // Frame and scratch both end at an inaccessible page.
        FencedMemory frameMemory(got.storage.size()), scratchMemory(scratch.storage.size());
        if (!frameMemory.data() || !scratchMemory.data()) {
            result = -1;
        } else {
            std::memcpy(frameMemory.data(), got.storage.data(), got.storage.size());
            std::memcpy(scratchMemory.data(), scratch.storage.data(), scratch.storage.size());
            const FrameView frame{frameMemory.data() + kGuard, c.width, c.height, c.pitch};
            result |= kernel(frame, c.lo, c.hi, RowScratch{scratchMemory.data() + kGuard, scratchBytes});
            std::memcpy(got.storage.data(), frameMemory.data(), got.storage.size());
            std::memcpy(scratch.storage.data(), scratchMemory.data(), scratch.storage.size());
        }
    } else {
        const FrameView frame{got.Base(), c.width, c.height, c.pitch};
        result |= kernel(frame, c.lo, c.hi, RowScratch{scratch.Base(), scratchBytes});
    }
    bool ok = true;
    if (result != 0) {
        std::fprintf(log, "FAIL %s: did not return 0 or had no fenced memory (case %d, seed %llu)\n", kernelName, index,
                     (unsigned long long)seed);
        ok = false;
    }
    // The fourth byte of a pixel replaced whole is the one byte left open,
    // except in the last column.
    Area expected = want[0];
    for (uint32_t y = 0; y < c.height; ++y) {
        for (uint32_t x = 0; x + 1 < c.width; ++x) {
            if (!ReplacedWhole(want[2].Base(), want[3].Base(), c, x, y)) continue;
            const size_t at = size_t(y) * size_t(c.pitch) + 4 * size_t(x) + 3;
            expected.Base()[at] = got.Base()[at];
        }
    }
    ok = SameArea(expected, got, "frame", c, kernelName, seed, index, log) && ok;
    ok = ScratchGuardsKept(scratchBefore, scratch, c, kernelName, seed, index, log) && ok;
    return ok;
}

// bytes bytes of i * step + offset: what a refused call must leave as it was.
std::vector<uint8_t> Pattern(size_t bytes, unsigned step, unsigned offset) {
    std::vector<uint8_t> p(bytes);
    for (size_t i = 0; i < bytes; ++i) p[i] = uint8_t(i * step + offset);
    return p;
}

// A scratch that is missing, or one byte short, is refused before anything
// is touched.
bool RefusesSmallScratch(ReduceNoiseFrameOnlyKernel kernel, const char* kernelName, FILE* log) {
    bool ok = true;
    for (uint32_t w : {1u, 9u, 33u}) {
        const uint32_t h = 3;
        size_t need = 0;
        if (!FrameOnlyScratchBytes(w, &need) || need != 3 * kScratchRowsPerBuffer * 4 * size_t(w)) {
            std::fprintf(log, "FAIL FrameOnlyScratchBytes(%u) is not %u rows of 4 * width\n", w,
                         3 * kScratchRowsPerBuffer);
            ok = false;
            continue;
        }
        const std::vector<uint8_t> frameBefore = Pattern(4 * size_t(w) * h, 7, 0), scratchBefore = Pattern(need, 13, 5);
        std::vector<uint8_t> frame = frameBefore, scratch = scratchBefore;
        const FrameView view{frame.data(), w, h, int32_t(4 * w)};
        const RowScratch refused[] = {{scratch.data(), need - 1}, {nullptr, need}, {scratch.data(), 0}};
        for (const RowScratch& r : refused) {
            if (kernel(view, 16, 32, r) != -1 || frame != frameBefore || scratch != scratchBefore) {
                std::fprintf(log, "FAIL %s: width %u with a scratch of %zu bytes at %s: not refused untouched\n",
                             kernelName, w, r.size, r.bytes ? "its block" : "null");
                ok = false;
            }
        }
    }
    // Sizes past what a size_t holds (32-bit builds) are reported, not wrapped.
    size_t bytes = 0;
    const bool fits = uint64_t(UINT32_MAX) * 3 * kScratchRowsPerBuffer * 4 <= uint64_t(SIZE_MAX);
    if (FrameOnlyScratchBytes(UINT32_MAX, &bytes) != fits ||
        (fits && uint64_t(bytes) != uint64_t(UINT32_MAX) * 3 * kScratchRowsPerBuffer * 4)) {
        std::fprintf(log, "FAIL FrameOnlyScratchBytes(UINT32_MAX): wrong size or no overflow reported\n");
        ok = false;
    }
    return ok;
}

// An area's bytes held in memory that ends at an inaccessible page, for as
// long as it lives; copied back on Release.
class Fenced {
public:
    explicit Fenced(Area& a) : area_(a), memory_(a.storage.size()) {
        if (memory_.data()) std::memcpy(memory_.data(), a.storage.data(), a.storage.size());
    }
    bool ok() const { return memory_.data() != nullptr; }
    uint8_t* Base() const { return memory_.data() + kGuard; }
    void Release() { std::memcpy(area_.storage.data(), memory_.data(), area_.storage.size()); }

private:
    Area& area_;
    FencedMemory memory_;
};

bool RunOutOfPlaceCase(ReduceNoiseOutOfPlaceKernel kernel, const char* kernelName, const Case& c, uint64_t seed,
                       int index, FILE* log) {
    // Where the band lies in its frame: 0 the whole frame, 1 the middle, 2
    // the top, 3 the bottom; every sixth case in place.
    const int place = index % 4;
    const uint32_t above = place == 1 || place == 3 ? 1 : 0, below = place == 1 || place == 2 ? 1 : 0;
    const bool inPlace = index % 6 == 5;
    const size_t rowBytes = 4 * size_t(c.width);
    SplitMix64 rng = CaseRandom(seed, index);
    Case whole = c;
    whole.height = c.height + above + below;
    Area reference[4];
    MakeInputs(whole, rng, reference);
    const Area input = reference[0];
    const NoiseReducerInstance instance{reference[1].Base(), reference[2].Base(), reference[3].Base(), c.lo, c.hi};
    ReduceNoisePortable(FrameView{reference[0].Base(), c.width, whole.height, c.pitch}, instance);

    // The band's rows in an area of their own, with the frame's pitch and
    // random padding and guards; the rows next to it apart, each exactly one
    // row long; the output with a pitch of its own.
    auto bandRow = [&](const Area& a, uint32_t y) { return a.storage.data() + kGuard + size_t(y) * size_t(c.pitch); };
    Area in;
    in.Make(size_t(c.height - 1) * size_t(c.pitch) + rowBytes, c.tightEnd);
    for (auto& byte : in.storage) byte = rng.Byte();
    for (uint32_t y = 0; y < c.height; ++y)
        std::memcpy(in.Base() + size_t(y) * size_t(c.pitch), bandRow(input, y + above), rowBytes);
    Area edgeRows[2];
    for (int e = 0; e < 2; ++e) {
        edgeRows[e].Make(rowBytes, true);
        if (e == 0 ? above : below) {
            std::memcpy(edgeRows[e].Base(), bandRow(input, e == 0 ? 0 : c.height + above), rowBytes);
        }
    }
    const int32_t outPitch =
        inPlace ? c.pitch : int32_t(rowBytes + 4 * size_t(index / 4 % 3) + size_t(index / 12 % 2) * 3);
    Area out;
    if (!inPlace) {
        out.Make(size_t(c.height - 1) * size_t(outPitch) + rowBytes, c.tightEnd);
        FillBuffer(out, c.prefill, rng);
    }
    Area scratch;
    if (!MakeScratch(c, (c.prefill + 1) % 4, rng, kernelName, log, &scratch)) return false;
    const Area inBefore = in, scratchBefore = scratch, edgesBefore[2] = {edgeRows[0], edgeRows[1]};

    // What the output must hold: its old bytes, and in every row the
    // reference's pixels with the input's fourth bytes.
    Area expected = inPlace ? in : out;
    const size_t expectedPitch = size_t(outPitch);
    for (uint32_t y = 0; y < c.height; ++y) {
        uint8_t* to = expected.Base() + size_t(y) * expectedPitch;
        std::memcpy(to, bandRow(reference[0], y + above), rowBytes);
        const uint8_t* from = bandRow(input, y + above);
        for (size_t x = 3; x < rowBytes; x += 4) to[x] = from[x];
    }

    int32_t result;
    {
        Area& target = inPlace ? in : out;
        Fenced fencedIn(in), fencedOut(target), fencedScratch(scratch), fencedAbove(edgeRows[0]),
            fencedBelow(edgeRows[1]);
        if (!fencedIn.ok() || !fencedOut.ok() || !fencedScratch.ok() || !fencedAbove.ok() || !fencedBelow.ok()) {
            std::fprintf(log, "FAIL %s: no fenced memory (case %d)\n", kernelName, index);
            return false;
        }
        // Areas with guards run where they are; those without, and the rows
        // next to the band always, end at an inaccessible page.
        uint8_t* const inBase = c.tightEnd ? fencedIn.Base() : in.Base();
        uint8_t* const outBase = inPlace ? inBase : c.tightEnd ? fencedOut.Base() : out.Base();
        uint8_t* const scratchBase = c.tightEnd ? fencedScratch.Base() : scratch.Base();
        const BandEdges edges{above ? fencedAbove.Base() : nullptr, below ? fencedBelow.Base() : nullptr};
        result =
            kernel(ConstFrameView{inBase, c.width, c.height, c.pitch}, FrameView{outBase, c.width, c.height, outPitch},
                   edges, c.lo, c.hi, RowScratch{scratchBase, scratch.span});
        if (c.tightEnd) {
            fencedIn.Release();
            if (!inPlace) fencedOut.Release();
            fencedScratch.Release();
        }
        fencedAbove.Release();
        fencedBelow.Release();
    }
    bool ok = true;
    if (result != 0) {
        std::fprintf(log, "FAIL %s: did not return 0 (case %d, seed %llu)\n", kernelName, index,
                     (unsigned long long)seed);
        ok = false;
    }
    Case outCase = c;
    outCase.pitch = outPitch;
    ok = SameArea(expected, inPlace ? in : out, "output frame", outCase, kernelName, seed, index, log) && ok;
    if (!inPlace) ok = SameArea(inBefore, in, "input frame", c, kernelName, seed, index, log) && ok;
    Case rowCase = c;
    rowCase.height = 1;
    rowCase.pitch = int32_t(rowBytes);
    ok = SameArea(edgesBefore[0], edgeRows[0], "row above the band", rowCase, kernelName, seed, index, log) && ok;
    ok = SameArea(edgesBefore[1], edgeRows[1], "row below the band", rowCase, kernelName, seed, index, log) && ok;
    ok = ScratchGuardsKept(scratchBefore, scratch, c, kernelName, seed, index, log) && ok;
    return ok;
}

// Frames of different sizes, and a scratch that is missing or one byte
// short, are refused before anything is touched.
bool RefusesWhatDoesNotFit(ReduceNoiseOutOfPlaceKernel kernel, const char* kernelName, FILE* log) {
    bool ok = true;
    for (uint32_t w : {1u, 9u, 33u}) {
        const uint32_t h = 3;
        size_t need = 0;
        FrameOnlyScratchBytes(w, &need);
        const size_t frameBytes = 4 * size_t(w + 1) * (h + 1);
        const std::vector<uint8_t> inBefore = Pattern(frameBytes, 7, 0), outBefore = Pattern(frameBytes, 11, 3),
                                   scratchBefore = Pattern(need + 1, 13, 5);
        std::vector<uint8_t> in = inBefore, out = outBefore, scratch = scratchBefore;
        const ConstFrameView from{in.data(), w, h, int32_t(4 * w)};
        const BandEdges none{nullptr, nullptr};
        struct Refused {
            FrameView to;
            RowScratch rows;
            const char* what;
        };
        const Refused refused[] = {
            {FrameView{out.data(), w + 1, h, int32_t(4 * (w + 1))}, RowScratch{scratch.data(), need + 1},
             "a wider output"},
            {FrameView{out.data(), w, h + 1, int32_t(4 * w)}, RowScratch{scratch.data(), need + 1}, "a taller output"},
            {FrameView{out.data(), w, h - 1, int32_t(4 * w)}, RowScratch{scratch.data(), need + 1}, "a shorter output"},
            {FrameView{out.data(), w, h, int32_t(4 * w)}, RowScratch{scratch.data(), need - 1}, "a short scratch"},
            {FrameView{out.data(), w, h, int32_t(4 * w)}, RowScratch{nullptr, need}, "no scratch"},
        };
        for (const Refused& r : refused) {
            if (kernel(from, r.to, none, 16, 32, r.rows) != -1 || in != inBefore || out != outBefore ||
                scratch != scratchBefore) {
                std::fprintf(log, "FAIL %s: width %u with %s: not refused untouched\n", kernelName, w, r.what);
                ok = false;
            }
        }
    }
    return ok;
}

// Every case through runCase, then the refusals, for the kernel named
// "LEVEL (form)"; prints the count and returns the number of failures (the
// refusals count as one).
template <class Kernel, class RunCase, class Refuses>
int RunCasesAndRefusals(Kernel kernel, const char* levelName, const char* form, RunCase runCase, Refuses refuses,
                        const char* refusalsName, uint64_t seed, FILE* log) {
    char name[128];
    std::snprintf(name, sizeof name, "%s (%s)", levelName, form);
    const char* const kernelName = name;
    int count = 0;
    int failed = ForEachCase(
        seed, &count, [&](const Case& c, int index) { return runCase(kernel, kernelName, c, seed, index, log); });
    if (!refuses(kernel, kernelName, log)) ++failed;
    std::fprintf(log, "%s vs portable: %d cases and %s, %d failed (seed %llu)\n", kernelName, count, refusalsName,
                 failed, (unsigned long long)seed);
    return failed;
}

}  // namespace

int RunKernelDifferential(ReduceNoiseKernel kernel, const char* kernelName, uint64_t seed, FILE* log) {
    int count = 0;
    const int failed = ForEachCase(
        seed, &count, [&](const Case& c, int index) { return RunCase(kernel, kernelName, c, seed, index, log); });
    std::fprintf(log, "%s vs portable: %d cases, %d failed (seed %llu)\n", kernelName, count, failed,
                 (unsigned long long)seed);
    return failed;
}

int RunFrameOnlyDifferential(ReduceNoiseFrameOnlyKernel kernel, const char* levelName, uint64_t seed, FILE* log) {
    return RunCasesAndRefusals(kernel, levelName, "frame only", RunFrameOnlyCase, RefusesSmallScratch,
                               "the scratch checks", seed, log);
}

int RunOutOfPlaceDifferential(ReduceNoiseOutOfPlaceKernel kernel, const char* levelName, uint64_t seed, FILE* log) {
    return RunCasesAndRefusals(kernel, levelName, "out of place", RunOutOfPlaceCase, RefusesWhatDoesNotFit,
                               "the refusals", seed, log);
}
