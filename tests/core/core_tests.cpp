// SPDX-License-Identifier: GPL-2.0-or-later
// Tests of the portable core: the worked examples with their exact numbers,
// the edges of the neighbourhood passes and of the blend, and properties that
// hold on random frames (padding untouched, prior buffer content irrelevant,
// fourth bytes only where they belong, agreement with the closed form).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/noise_reducer.h"

using namespace noise_reducer;

namespace {

// A frame and its three buffers, each with its own storage and a pitch that
// may leave padding at the end of every row.
struct Fixture {
    // The pitch counts bytes from one row to the next, not pixels. The View and every buffer share
    // it, so one offset addresses the same pixel in all four images.
    uint32_t width, height;
    int32_t pitch;
    // The order of declaration matters: members are initialised in this order, and the constructor
    // makes the three buffers as copies of the finished frame.
    std::vector<uint8_t> frame, blur, max, min;

    // Takes the pitch p in bytes, at least 4 * w. Frame and buffers start with the same fill byte
    // throughout, padding and fourth bytes included, so a test that picks a distinctive fill can
    // later tell a byte that was written from one that was left.
    Fixture(uint32_t w, uint32_t h, int32_t p, uint8_t fill = 0xA5)
        : width(w), height(h), pitch(p), frame(size_t(p) * h, fill), blur(frame), max(frame), min(frame) {}

    // The row offset is computed in size_t. The returned pointer leads to four bytes, of which the
    // tests treat 0 to 2 as channels and 3 as the separate fourth byte.
    uint8_t* Px(std::vector<uint8_t>& img, uint32_t x, uint32_t y) { return &img[size_t(y) * pitch + 4 * x]; }

    FrameView View() { return FrameView{frame.data(), width, height, pitch}; }
    // The pointers are taken from the vectors at the time of the call. A copied Fixture therefore
    // hands out its own buffers and never those of the Fixture it was copied from; the result must
    // not outlive this object.
    NoiseReducerInstance Instance(uint8_t lo, uint8_t hi) {
        return NoiseReducerInstance{blur.data(), max.data(), min.data(), lo, hi};
    }
    // Runs the passes and then the blend. The output replaces the frame in place, so a test that
    // needs the input afterwards has to copy it first.
    int32_t Run(uint8_t lo, uint8_t hi) {
        FrameView v = View();
        return ReduceNoisePortable(v, Instance(lo, hi));
    }
    // Runs the passes without the blend, so that the buffers can be checked while the frame still
    // holds its input.
    void Fill() {
        FrameView v = View();
        FillNeighbourhoodBuffers(v, Instance(16, 32));
    }

    // Sets every channel of the frame from a row-major list of grey values.
    void SetGrey(const std::vector<int>& values) {
        // Writes channels 0 to 2 alone. The fourth bytes and the padding keep the fill value.
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
                for (int c = 0; c < 3; ++c) Px(frame, x, y)[c] = uint8_t(values[y * width + x]);
    }
    // Channel c of an image as a row-major list.
    std::vector<int> Channel(std::vector<uint8_t>& img, int c = 0) {
        std::vector<int> out;
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x) out.push_back(Px(img, x, y)[c]);
        return out;
    }
    // Every channel of every pixel equals the grey list (the three channels
    // of a grey frame must stay alike).
    void ExpectGrey(std::vector<uint8_t>& img, const std::vector<int>& want, const char* what) {
        for (int c = 0; c < 3; ++c) EXPECT_EQ(Channel(img, c), want) << what << ", channel " << c;
    }
};

// Drops the fourth bytes and the padding, leaving a row-major list of three values per pixel.
// Those bytes follow rules of their own and are checked separately.
std::vector<uint8_t> Channels012(const Fixture& f, const std::vector<uint8_t>& img) {
    std::vector<uint8_t> out;
    for (uint32_t y = 0; y < f.height; ++y)
        for (uint32_t x = 0; x < f.width; ++x)
            for (int c = 0; c < 3; ++c) out.push_back(img[size_t(y) * f.pitch + 4 * x + c]);
    return out;
}

// Top left: the row step gives 15 and, one row down, 45, so B = (15 + 45) / 2 = 30, X = max(20,
// 45) = 45 and N = 10. Contrast 35 is not below 32 and the pixel stays 10. Bottom left: contrast
// 80 - 60 = 20 lies between the thresholds, so it mixes to (67 * 12 + 70 * 4) / 16 = 67.
TEST(WorkedExample, ThreeByThreeGrey) {
    Fixture f(3, 3, 12);
    f.SetGrey({10, 20, 30, 40, 50, 60, 70, 80, 90});
    EXPECT_EQ(f.Run(16, 32), 0);
    f.ExpectGrey(f.blur, {30, 35, 42, 45, 50, 57, 67, 72, 79}, "B");
    f.ExpectGrey(f.max, {45, 50, 57, 75, 80, 87, 80, 90, 90}, "X");
    f.ExpectGrey(f.min, {10, 10, 20, 30, 35, 42, 60, 65, 72}, "N");
    f.ExpectGrey(f.frame, {10, 20, 30, 40, 50, 60, 67, 76, 80}, "output");
}

TEST(WorkedExample, ColourRowAtThreeThresholdPairs) {
    struct Case {
        uint8_t lo, hi;
        std::vector<int> out;  // channels 0..2 of x = 0, 1, 2
        bool firstTwoTakeBlurFourth;
    };
    // The contrasts of the three pixels are 10, 10 and 9. Under 16/32 all are replaced by the
    // blur. Under 0/255 all mix: the first channel becomes (102 * 245 + 100 * 10) / 255 = 101.
    // Under 0/0 no contrast is below either threshold, so the input stays.
    const Case cases[] = {
        {16, 32, {102, 55, 195, 104, 55, 194, 107, 54, 196}, true},
        {0, 255, {101, 54, 195, 104, 55, 193, 107, 53, 196}, false},
        {0, 0, {100, 50, 200, 104, 60, 190, 108, 52, 199}, false},
    };
    for (const Case& k : cases) {
        Fixture f(3, 1, 12, 0x77);
        const uint8_t in[12] = {100, 50, 200, 1, 104, 60, 190, 2, 108, 52, 199, 3};
        std::memcpy(f.frame.data(), in, 12);
        f.Run(k.lo, k.hi);
        SCOPED_TRACE(testing::Message() << "thresholds " << int(k.lo) << "/" << int(k.hi));
        // The buffers are the same for all three threshold pairs, since the thresholds act in the
        // blend alone. With a single row there is no column step: channel 0 at x = 1 is ((104 +
        // 108) / 2 + (100 + 104) / 2) / 2 = 104.
        EXPECT_EQ(Channels012(f, f.blur), (std::vector<uint8_t>{102, 55, 195, 104, 55, 194, 107, 54, 196}));
        EXPECT_EQ(Channels012(f, f.max), (std::vector<uint8_t>{104, 60, 200, 108, 60, 200, 108, 60, 199}));
        EXPECT_EQ(Channels012(f, f.min), (std::vector<uint8_t>{100, 50, 190, 100, 50, 190, 104, 52, 190}));
        const std::vector<uint8_t> got = Channels012(f, f.frame);
        EXPECT_EQ(std::vector<int>(got.begin(), got.end()), k.out);
        // Last column: every buffer took the frame pixel's fourth byte; the
        // other columns' fourth bytes were never written.
        for (auto* img : {&f.blur, &f.max, &f.min}) {
            EXPECT_EQ((*img)[11], 3);
            EXPECT_EQ((*img)[3], 0x77);
            EXPECT_EQ((*img)[7], 0x77);
        }
        // A replaced pixel is taken from the blur buffer with its fourth byte, here the fill 0x77.
        // A mixed or kept pixel retains the frame's own fourth byte.
        EXPECT_EQ(f.frame[3], k.firstTwoTakeBlurFourth ? 0x77 : 1);
        EXPECT_EQ(f.frame[7], k.firstTwoTakeBlurFourth ? 0x77 : 2);
        // The last column gives 3 whichever branch runs, because the blur buffer already holds the
        // frame's fourth byte there.
        EXPECT_EQ(f.frame[11], 3);
    }
}

// The three buffers after the passes, for small grey frames.
TEST(NeighbourhoodPasses, SmallGreyFrames) {
    // Rows and columns are not treated alike. For the row 0,0,100 the last minimum is 0, the raw
    // left neighbour; for the column 0,0,100 it is 50, because the upper neighbour enters already
    // averaged with the pixel itself: (0 + 100) / 2.
    struct Case {
        const char* name;
        uint32_t w, h;
        std::vector<int> frame, B, X, N;
    };
    // Minimum buffer of the "centre 200" case: each pixel has a zero in its own row's
    // neighbourhood, so the bright centre never raises a minimum.
    const std::vector<int> zero9(9, 0);
    // clang-format off
    const Case cases[] = {
        {"1x1", 1, 1, {77}, {77}, {77}, {77}},
        {"column 0,0,100", 1, 3, {0, 0, 100}, {0, 25, 75}, {0, 100, 100}, {0, 0, 50}},
        {"column 100,0,0", 1, 3, {100, 0, 0}, {50, 25, 0}, {100, 50, 0}, {0, 0, 0}},
        {"row 0,0,100", 3, 1, {0, 0, 100}, {0, 25, 75}, {0, 100, 100}, {0, 0, 0}},
        {"row 100,0,0", 3, 1, {100, 0, 0}, {50, 25, 0}, {100, 100, 0}, {0, 0, 0}},
        {"row 0,1", 2, 1, {0, 1}, {0, 0}, {1, 1}, {0, 0}},
        {"cascade 0,5,14", 3, 1, {0, 5, 14}, {2, 5, 11}, {5, 14, 14}, {0, 0, 5}},
        {"cascade 1,0,3", 3, 1, {1, 0, 3}, {0, 0, 2}, {1, 3, 3}, {0, 0, 0}},
        {"centre 200", 3, 3, {0, 0, 0, 0, 200, 0, 0, 0, 0},
         {50, 50, 25, 50, 50, 25, 25, 25, 12},
         {100, 100, 50, 200, 200, 200, 50, 50, 25}, zero9},
        {"height 2", 2, 2, {100, 104, 108, 112}, {106, 107, 108, 109}, {110, 111, 112, 112}, {100, 100, 106, 107}},
    };
    // clang-format on
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Fixture f(k.w, k.h, int32_t(4 * k.w));
        f.SetGrey(k.frame);
        const std::vector<uint8_t> before = f.frame;
        f.Fill();
        f.ExpectGrey(f.blur, k.B, "B");
        f.ExpectGrey(f.max, k.X, "X");
        f.ExpectGrey(f.min, k.N, "N");
        // Compares whole vectors, so fourth bytes count as well as channels.
        EXPECT_EQ(f.frame, before) << "the passes must not change the frame";
    }
}

// A lone pixel is in the last column, so its fourth byte is copied along with the channels. The
// buffers start at 0, which none of the four expected bytes equals.
TEST(NeighbourhoodPasses, OnePixelFrameIsCopiedWholeIntoEveryBuffer) {
    Fixture f(1, 1, 4, 0);
    const uint8_t px[4] = {9, 8, 7, 6};
    std::memcpy(f.frame.data(), px, 4);
    f.Fill();
    for (auto* img : {&f.blur, &f.max, &f.min}) EXPECT_EQ(0, std::memcmp(img->data(), px, 4));
}

TEST(NeighbourhoodPasses, ConstantChannelStaysConstant) {
    std::mt19937 rng(7);
    Fixture f(9, 6, 36);
    // The pitch is exactly 4 * 9, so i % 4 is the byte's place within its pixel. Channel 1 is
    // constant among random neighbours: any mixing between channels would disturb it, while
    // averaging 123 with 123 gives 123 without loss.
    for (size_t i = 0; i < f.frame.size(); ++i) f.frame[i] = (i % 4 == 1) ? 123 : uint8_t(rng());
    f.Fill();
    for (auto* img : {&f.blur, &f.max, &f.min}) EXPECT_EQ(f.Channel(*img, 1), std::vector<int>(9 * 6, 123));
}

// Results of the blend on grey frames: tables of frames and thresholds.
TEST(Blend, GreyFramesAndThresholds) {
    // In the column 10,50,90 the first two contrasts are 40 and 60, and those pixels are kept. The
    // last has B = 80, X = 90, N = 70, so contrast 20 mixes to (80 * 12 + 90 * 4) / 16 = 82. In
    // "centre 200" the last pixel has B = 12 and contrast 25, giving (12 * 7 + 0 * 9) / 16 = 5.
    struct Case {
        const char* name;
        uint32_t w, h;
        uint8_t lo, hi;
        std::vector<int> frame, out;
    };
    // clang-format off
    const Case cases[] = {
        {"0,1 truncates to 0,0", 2, 1, 16, 32, {0, 1}, {0, 0}},
        {"column 10,50,90: only the last row mixes", 1, 3, 16, 32, {10, 50, 90}, {10, 50, 82}},
        {"centre 200: only the last pixel changes", 3, 3, 16, 32,
         {0, 0, 0, 0, 200, 0, 0, 0, 0}, {0, 0, 0, 0, 200, 0, 0, 0, 5}},
        // Worked example, thresholds with lo above hi: no pixel mixes; the
        // last row (contrast 20, 25, 18) is below 40 and replaced.
        {"40/20 replaces below 40", 3, 3, 40, 20,
         {10, 20, 30, 40, 50, 60, 70, 80, 90}, {30, 20, 42, 40, 50, 60, 67, 72, 79}},
        {"40/40 acts like 40/20", 3, 3, 40, 40,
         {10, 20, 30, 40, 50, 60, 70, 80, 90}, {30, 20, 42, 40, 50, 60, 67, 72, 79}},
        // Row 0 has contrast 35, 40, 37: r == lo mixes to exactly B (30),
        // r == hi is kept (20), r = 37 mixes (42 * 3 + 30 * 2) / 5 = 37.
        {"r == lo mixes to B, r == hi unchanged", 3, 3, 35, 40,
         {10, 20, 30, 40, 50, 60, 70, 80, 90}, {30, 20, 37, 40, 50, 60, 67, 72, 79}},
        {"255/255 replaces all below 255", 3, 3, 255, 255,
         {10, 20, 30, 40, 50, 60, 70, 80, 90}, {30, 35, 42, 45, 50, 57, 67, 72, 79}},
        {"0/0 leaves all", 3, 3, 0, 0,
         {10, 20, 30, 40, 50, 60, 70, 80, 90}, {10, 20, 30, 40, 50, 60, 70, 80, 90}},
    };
    // clang-format on
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Fixture f(k.w, k.h, int32_t(4 * k.w));
        f.SetGrey(k.frame);
        f.Run(k.lo, k.hi);
        f.ExpectGrey(f.frame, k.out, "output");
    }
}

TEST(Blend, ContrastIsLargestSpreadNotSumAndFourthBytes) {
    // The colour row: spreads 4, 10, 10 give contrast 10. With 11/32 the
    // first pixel is replaced (blur's fourth byte); with 10/32 it is mixed at
    // r == lo: the blur's channels but its own fourth byte.
    for (uint8_t lo : {uint8_t(11), uint8_t(10)}) {
        Fixture f(3, 1, 12, 0xEE);
        const uint8_t in[12] = {100, 50, 200, 1, 104, 60, 190, 2, 108, 52, 199, 3};
        std::memcpy(f.frame.data(), in, 12);
        f.Run(lo, 32);
        // The three channels come out the same for both values of lo: at r == lo the frame's
        // weight is 0, and (102 * 22 + 100 * 0) / 22 = 102. Were the contrast the sum of the
        // spreads, 24, channel 0 would be 100 instead.
        EXPECT_EQ(f.frame[0], 102);
        EXPECT_EQ(f.frame[1], 55);
        EXPECT_EQ(f.frame[2], 195);
        // This byte alone tells the replacing branch from the mixing one.
        EXPECT_EQ(f.frame[3], lo == 11 ? 0xEE : 1) << "lo " << int(lo);
    }
}

// With no neighbours the contrast is 0 and the blur equals the pixel in all four bytes, so
// replacing, mixing and keeping give the same result.
TEST(Blend, OnePixelFrameUnchangedForEveryThresholdPair) {
    // The counters are int because a uint8_t would wrap before reaching 256. Steps of 5 and 3 both
    // land on 0 and on 255, so the extreme pairs are included.
    for (int lo = 0; lo < 256; lo += 5) {
        for (int hi = 0; hi < 256; hi += 3) {
            Fixture f(1, 1, 4, 0x11);
            const uint8_t px[4] = {200, 3, 99, 42};
            std::memcpy(f.frame.data(), px, 4);
            f.Run(uint8_t(lo), uint8_t(hi));
            ASSERT_EQ(0, std::memcmp(f.frame.data(), px, 4)) << lo << "/" << hi;
        }
    }
}

TEST(Blend, UniformFrame) {
    // lo >= 1: every pixel replaced by the equal blur value; outside the last
    // column it takes the blur buffer's fourth byte. lo 0, hi >= 1: mixed at
    // r == lo, every byte unchanged.
    for (uint8_t lo : {uint8_t(1), uint8_t(0)}) {
        // The pitch of 20 leaves four padding bytes per row. The fill 0x5C (92) differs from all
        // the fourth bytes set below, which run from 0 to 23, so the source of an output byte can
        // be recognised.
        Fixture f(4, 3, 20, 0x5C);
        for (uint32_t y = 0; y < 3; ++y)
            for (uint32_t x = 0; x < 4; ++x) {
                const uint8_t px[4] = {10, 20, 30, uint8_t(x + 10 * y)};
                std::memcpy(f.Px(f.frame, x, y), px, 4);
            }
        const std::vector<uint8_t> before = f.frame;
        f.Run(lo, 32);
        for (uint32_t y = 0; y < 3; ++y)
            for (uint32_t x = 0; x < 4; ++x) {
                const uint8_t* p = f.Px(f.frame, x, y);
                EXPECT_EQ(p[0], 10);
                EXPECT_EQ(p[1], 20);
                EXPECT_EQ(p[2], 30);
                const uint8_t want = (lo == 1 && x != 3) ? 0x5C : uint8_t(x + 10 * y);
                EXPECT_EQ(p[3], want) << "lo " << int(lo) << " at " << x << "," << y;
            }
        if (lo == 0) {
            // Compares the padding too, not just the pixels looked at above.
            EXPECT_EQ(f.frame, before);
        }
    }
}

// ---- Properties on random frames -------------------------------------------

// The closed form of the passes: step 1 per row, then steps 2 and 3 per
// column, written from the result tables rather than from the sweeps.
struct Reference {
    // The layout is the order in which Channels012 lists its values, so Flat's result can be
    // compared with these vectors directly.
    std::vector<int> B, X, N, out;  // [(y * w + x) * 3 + c]
};

// Halves with truncation, and the passes nest it, so the order of halving matters. For 0,5,14 the
// middle value is H(H(5, 14), H(0, 5)) = H(9, 2) = 5, whereas (0 + 2 * 5 + 14) / 4 would be 6.
// Don't merge nested calls into one division.
int H(int a, int b) { return (a + b) / 2; }

// Computes the expected buffers and output without touching the frame. The row step fills b, m and
// s (blur, maximum, minimum); the column step reads those and writes to r, so no result depends on
// the order in which pixels are visited. The blend then picks from r and the frame.
Reference ClosedForm(const std::vector<uint8_t>& frame, uint32_t w, uint32_t h, int32_t pitch, int lo, int hi) {
    auto g = [&](uint32_t x, uint32_t y, int c) { return int(frame[size_t(y) * pitch + 4 * x + c]); };
    const size_t n = size_t(w) * h * 3;
    std::vector<int> b(n), m(n), s(n);
    auto at = [&](uint32_t x, uint32_t y, int c) { return (size_t(y) * w + x) * 3 + c; };
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                const size_t i = at(x, y, c);
                // With one column neither neighbour exists; the cases below would read past the
                // pixel.
                if (w == 1) {
                    b[i] = m[i] = s[i] = g(x, y, c);
                } else if (x == 0) {
                    b[i] = H(g(0, y, c), g(1, y, c));
                    m[i] = std::max(g(0, y, c), g(1, y, c));
                    s[i] = std::min(g(0, y, c), g(1, y, c));
                } else if (x == w - 1) {
                    // The last column has no right neighbour and weights itself three quarters,
                    // unlike the first column, which takes plain halves. So 0,0,100 ends in H(100,
                    // 50) = 75, but 100,0,0 begins with 50.
                    b[i] = H(g(x, y, c), H(g(x - 1, y, c), g(x, y, c)));
                    m[i] = std::max(g(x - 1, y, c), g(x, y, c));
                    s[i] = std::min(g(x - 1, y, c), g(x, y, c));
                } else {
                    b[i] = H(H(g(x, y, c), g(x + 1, y, c)), H(g(x - 1, y, c), g(x, y, c)));
                    m[i] = std::max({g(x - 1, y, c), g(x, y, c), g(x + 1, y, c)});
                    s[i] = std::min({g(x - 1, y, c), g(x, y, c), g(x + 1, y, c)});
                }
            }
    // Starts from the row step's results, which are already final when the frame has a single row.
    Reference r{b, m, s, {}};
    if (h >= 2) {
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) {
                    const size_t i = at(x, y, c);
                    if (y == 0) {
                        // Neighbouring rows contribute their blurred value from b, not their own
                        // extremes. In the "centre 200" frame the pixel above the centre therefore
                        // gets maximum 100, although the centre's own is 200. Row 1 exists because
                        // h is at least 2 here.
                        const int below = b[at(x, 1, c)];
                        r.B[i] = H(b[i], below);
                        r.X[i] = std::max(m[i], below);
                        r.N[i] = std::min(s[i], below);
                    } else if (y == h - 1) {
                        // The row above counts at half strength, averaged with this row first, and
                        // that average also enters the maximum and minimum.
                        const int above = H(b[at(x, y - 1, c)], b[i]);
                        r.B[i] = H(b[i], above);
                        r.X[i] = std::max(m[i], above);
                        r.N[i] = std::min(s[i], above);
                    } else {
                        // The two sides differ: the row below enters the extremes as it is, the
                        // row above only after averaging with this row. Swapping them would change
                        // X and N.
                        const int below = b[at(x, y + 1, c)];
                        const int above = H(b[at(x, y - 1, c)], b[i]);
                        r.B[i] = H(H(b[i], below), above);
                        r.X[i] = std::max({m[i], below, above});
                        r.N[i] = std::min({s[i], below, above});
                    }
                }
    }
    r.out.resize(n);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            int contrast = 0;
            // One contrast serves the whole pixel: the largest spread of its three channels
            // decides the branch for all of them.
            for (int c = 0; c < 3; ++c) contrast = std::max(contrast, r.X[at(x, y, c)] - r.N[at(x, y, c)]);
            for (int c = 0; c < 3; ++c) {
                const size_t i = at(x, y, c);
                // The lower threshold is tested first. If lo is at or above hi, anything not below
                // lo is not below hi either, so the mixing branch is not reached and its divisor
                // hi - lo is always positive.
                if (contrast < lo) {
                    r.out[i] = r.B[i];
                } else if (contrast < hi) {
                    // The two weights add up to hi - lo. At contrast == lo the result is exactly
                    // the blur; the frame's share grows as the contrast nears hi. The division
                    // truncates.
                    r.out[i] = (r.B[i] * (hi - contrast) + g(x, y, c) * (contrast - lo)) / (hi - lo);
                } else {
                    r.out[i] = g(x, y, c);
                }
            }
        }
    return r;
}

// Widens to int, the element type of Reference, so that the vectors can be compared and failures
// print as numbers.
std::vector<int> Flat(const Fixture& f, const std::vector<uint8_t>& img) {
    const std::vector<uint8_t> v = Channels012(f, img);
    return std::vector<int>(v.begin(), v.end());
}

TEST(Properties, RandomFramesMatchClosedFormAndKeepPaddingAndFourthBytes) {
    // NOISE_REDUCER_SEED replays a printed seed.
    const char* replay = std::getenv("NOISE_REDUCER_SEED");
    // Without the variable each run draws a new seed. Everything random below comes from this one
    // generator, so the seed fixes frames and prefills alike.
    const unsigned seed = replay ? unsigned(std::strtoul(replay, nullptr, 10)) : std::random_device{}();
    std::printf("core property seed: %u (NOISE_REDUCER_SEED=%u replays it)\n", seed, seed);
    std::mt19937 rng(seed);
    struct Geometry {
        uint32_t w, h, padding;
    };
    // Covers single rows, single columns and both minimum sizes of two and three. The 1x5 frame
    // has a pitch of 7, so its rows do not start at multiples of four bytes.
    const Geometry geometries[] = {{1, 1, 0}, {1, 5, 3}, {5, 1, 8}, {2, 2, 4}, {3, 3, 0}, {17, 9, 12}, {64, 33, 4}};
    // Includes equal thresholds, lo above hi, and both ends of the range, where one or more
    // branches of the blend drop out.
    const uint8_t pairs[][2] = {{16, 32}, {0, 0}, {0, 255}, {255, 255}, {40, 20}, {9, 9}, {3, 200}};
    for (const Geometry& g : geometries) {
        for (const auto& pair : pairs) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << ", " << g.w << "x" << g.h << " pad " << g.padding
                                            << ", " << int(pair[0]) << "/" << int(pair[1]));
            const int32_t pitch = int32_t(4 * g.w + g.padding);
            // Smooth-ish content so that every band of the blend occurs.
            Fixture base(g.w, g.h, pitch);
            // The amplitude is 1 to 64, so bytes lie between 100 and 163 and cannot overflow. At
            // amplitude 1 the frame is uniform.
            const int amplitude = int(rng() % 64) + 1;
            for (auto& byte : base.frame) byte = uint8_t(100 + int(rng() % amplitude));
            // Computed from base, which is never run itself; the runs below overwrite the frames
            // of their own copies.
            const Reference ref = ClosedForm(base.frame, g.w, g.h, pitch, pair[0], pair[1]);

            std::vector<std::vector<uint8_t>> results;
            for (int prefill = 0; prefill < 3; ++prefill) {
                Fixture f = base;
                for (auto* img : {&f.blur, &f.max, &f.min})
                    for (auto& byte : *img) byte = prefill == 0 ? 0 : prefill == 1 ? 255 : uint8_t(rng());
                // Taken after the prefill, so that it records what the padding and fourth bytes of
                // the buffers held just before the run.
                const Fixture before = f;
                ASSERT_EQ(f.Run(pair[0], pair[1]), 0);
                EXPECT_EQ(Flat(f, f.blur), ref.B);
                EXPECT_EQ(Flat(f, f.max), ref.X);
                EXPECT_EQ(Flat(f, f.min), ref.N);
                EXPECT_EQ(Flat(f, f.frame), ref.out);
                for (uint32_t y = 0; y < g.h; ++y) {
                    const size_t row = size_t(y) * pitch;
                    for (uint32_t pad = 4 * g.w; pad < uint32_t(pitch); ++pad) {
                        ASSERT_EQ(f.frame[row + pad], before.frame[row + pad]) << "frame padding";
                        ASSERT_EQ(f.blur[row + pad], before.blur[row + pad]) << "blur padding";
                        ASSERT_EQ(f.max[row + pad], before.max[row + pad]) << "max padding";
                        ASSERT_EQ(f.min[row + pad], before.min[row + pad]) << "min padding";
                    }
                    for (uint32_t x = 0; x < g.w; ++x) {
                        const size_t four = row + 4 * x + 3;
                        const bool last = x == g.w - 1;
                        for (auto img : {std::make_pair(&f.blur, &before.blur), std::make_pair(&f.max, &before.max),
                                         std::make_pair(&f.min, &before.min)}) {
                            // The last column's fourth bytes come from the frame; elsewhere the
                            // prefilled byte must survive.
                            ASSERT_EQ((*img.first)[four], last ? before.frame[four] : (*img.second)[four])
                                << "buffer fourth byte at " << x << "," << y;
                        }
                        const uint8_t frameFourth = f.frame[four];
                        // Accepts either source, because the branch taken is not worked out here;
                        // the blend tests above pin that down. In the last column the frame's own
                        // byte is the sole possibility.
                        ASSERT_TRUE(frameFourth == before.frame[four] || (!last && frameFourth == before.blur[four]))
                            << "frame fourth byte at " << x << "," << y;
                    }
                }
                // Fourth bytes are left out: a replaced pixel takes the blur buffer's prefilled
                // byte, which differs between the three runs by design.
                results.push_back(Channels012(f, f.frame));
            }
            EXPECT_EQ(results[0], results[1]);
            EXPECT_EQ(results[0], results[2]);
        }
    }
}

TEST(Properties, ZeroWidthOrHeightTouchesNothing) {
    Fixture f(4, 4, 16);
    const Fixture before = f;
    // The data pointer and pitch stay valid, so the size alone makes the view empty. The portable
    // function gets the view without columns, ReduceNoise the one without rows.
    FrameView v{f.frame.data(), 0, 4, 16};
    EXPECT_EQ(ReduceNoisePortable(v, f.Instance(16, 32)), 0);
    v = FrameView{f.frame.data(), 4, 0, 16};
    EXPECT_EQ(ReduceNoise(v, f.Instance(16, 32)), 0);
    EXPECT_EQ(f.frame, before.frame);
    EXPECT_EQ(f.blur, before.blur);
}

TEST(Properties, ReduceNoiseMatchesPortable) {
    std::mt19937 rng(99);
    Fixture a(37, 21, 37 * 4 + 8);
    // Values run from 90 to 129, so contrasts stay at or below 39 and can fall on either side of
    // both thresholds, 16 and 32.
    for (auto& byte : a.frame) byte = uint8_t(rng() % 40 + 90);
    // Copied after the frame is filled, so both runs start from identical bytes and whole vectors
    // can be compared, padding and fourth bytes included.
    Fixture b = a;
    FrameView va = a.View(), vb = b.View();
    EXPECT_EQ(ReduceNoise(va, a.Instance(16, 32)), 0);
    ReduceNoisePortable(vb, b.Instance(16, 32));
    EXPECT_EQ(a.frame, b.frame);
    EXPECT_EQ(a.blur, b.blur);
    EXPECT_EQ(a.max, b.max);
    EXPECT_EQ(a.min, b.min);
}

}  // namespace
