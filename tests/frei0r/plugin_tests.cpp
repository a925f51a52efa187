// SPDX-License-Identifier: GPL-2.0-or-later
// The frei0r entries called directly, as a host calls them: what the plug-in
// says about itself, the sizes it refuses, how parameter values become
// threshold levels, and frames byte for byte as the command-line tool gives
// them, also widened on the right, in place, cut into bands for the band
// pool's threads, and on several threads at once.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/noise_estimate.h"
#include "frei0r/band_pool.h"
#include "frei0r/frei0r_api.h"
#include "settings/noise_rule.h"
#include "tests/frei0r/test_frames.h"
#include "tests/frei0r/thread_setting.h"
#include "tests/support/noisy_frame.h"
#include "tests/support/patch_frame.h"

namespace {

using frei0rtest::ToolResult;
using testsupport::NoisyFrame;
using testsupport::PatchFrame;

struct InstanceDeleter {
    void operator()(void* instance) const { f0r_destruct(instance); }
};
using Instance = std::unique_ptr<void, InstanceDeleter>;

Instance Construct(uint32_t width, uint32_t height) { return Instance(f0r_construct(width, height)); }

void SetParam(void* instance, int index, double value) { f0r_set_param_value(instance, &value, index); }

double GetParam(void* instance, int index) {
    double value = -1;
    f0r_get_param_value(instance, &value, index);
    return value;
}

// Runs one frame through f0r_update into an output that holds other bytes
// first and has guard bytes behind it; fails the test when the guard or the
// input changes.
std::vector<uint8_t> Update(void* instance, const std::vector<uint8_t>& frame) {
    constexpr size_t kGuard = 64;
    // uint32_t storage: frei0r frames are 32-bit words.
    std::vector<uint32_t> in(frame.size() / 4), out(frame.size() / 4 + kGuard / 4);
    std::memcpy(in.data(), frame.data(), frame.size());
    std::memset(out.data(), 0xA5, out.size() * 4);
    f0r_update(instance, 12.5, in.data(), out.data());
    std::vector<uint8_t> result(frame.size());
    std::memcpy(result.data(), out.data(), frame.size());
    const auto* guard = reinterpret_cast<const uint8_t*>(out.data()) + frame.size();
    for (size_t i = 0; i < kGuard; ++i) EXPECT_EQ(guard[i], 0xA5) << "wrote past the frame, byte " << i;
    EXPECT_EQ(std::memcmp(in.data(), frame.data(), frame.size()), 0) << "the input frame changed";
    return result;
}

// Index of the first differing byte, or -1.
long FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size()) return 0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) return long(i);
    }
    return -1;
}

TEST(Frei0rPlugin, DescribesItselfAsABgraFilterWithItsFourParameters) {
    EXPECT_EQ(f0r_init(), 1);
    f0r_plugin_info_t info{};
    f0r_get_plugin_info(&info);
    // GStreamer lower-cases the name and turns other characters into '-'.
    EXPECT_STREQ(info.name, "Noise reducer");
    EXPECT_STREQ(info.author, "vessko-runa");
    EXPECT_EQ(info.plugin_type, F0R_PLUGIN_TYPE_FILTER);
    EXPECT_EQ(info.color_model, F0R_COLOR_MODEL_BGRA8888);
    EXPECT_EQ(info.frei0r_version, FREI0R_MAJOR_VERSION);
    EXPECT_EQ(info.major_version, NOISE_REDUCER_VERSION_MAJOR);
    EXPECT_EQ(info.minor_version, NOISE_REDUCER_VERSION_MINOR);
    EXPECT_EQ(info.num_params, 4);
    ASSERT_NE(info.explanation, nullptr);
    EXPECT_GT(std::strlen(info.explanation), 10u);
    EXPECT_EQ(std::strchr(info.explanation, '\n'), nullptr) << "one line";

    // low and high first, so that hosts giving them by position keep them.
    const char* names[] = {"low", "high", "auto", "noise"};
    const int types[] = {F0R_PARAM_DOUBLE, F0R_PARAM_DOUBLE, F0R_PARAM_BOOL, F0R_PARAM_DOUBLE};
    for (int i = 0; i < 4; ++i) {
        f0r_param_info_t param{};
        f0r_get_param_info(&param, i);
        EXPECT_STREQ(param.name, names[i]);
        EXPECT_EQ(param.type, types[i]) << names[i];
        ASSERT_NE(param.explanation, nullptr);
    }
    for (int index : {-1, 4, INT_MAX}) {
        f0r_param_info_t param{"untouched", 77, nullptr};
        f0r_get_param_info(&param, index);
        EXPECT_STREQ(param.name, "untouched") << index;
        EXPECT_EQ(param.type, 77) << index;
    }
    f0r_get_plugin_info(nullptr);
    f0r_get_param_info(nullptr, 0);
    f0r_deinit();
}

TEST(Frei0rPlugin, RefusesEmptyAndOverflowingSizes) {
    struct Size {
        unsigned width, height;
    };
    // The core's row pitch is a 32-bit signed number: 4 * width must fit.
    for (const Size s : {Size{0, 0}, Size{0, 1}, Size{1, 0}, Size{0, UINT_MAX}, Size{UINT_MAX, 0}, Size{1u << 29, 1},
                         Size{UINT_MAX, 1}, Size{UINT_MAX, UINT_MAX}}) {
        void* instance = f0r_construct(s.width, s.height);
        EXPECT_EQ(instance, nullptr) << s.width << "x" << s.height;
        f0r_destruct(instance);
    }
    for (const Size s : {Size{1, 1}, Size{1, 4096}, Size{4096, 1}, Size{640, 480}}) {
        EXPECT_NE(Construct(s.width, s.height), nullptr) << s.width << "x" << s.height;
    }
}

TEST(Frei0rPlugin, StartsAtTheDefaultThresholds) {
    const Instance instance = Construct(24, 10);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(GetParam(instance.get(), 0), 16 / 255.0);
    EXPECT_EQ(GetParam(instance.get(), 1), 32 / 255.0);
    const std::vector<uint8_t> frame = PatchFrame(24, 10, 3);
    EXPECT_EQ(FirstDifference(Update(instance.get(), frame), ToolResult(frame, 24, 10, 16, 32)), -1);
}

TEST(Frei0rPlugin, ValuesBecomeTheNearestLevelClampedToTheByte) {
    const double below = std::nextafter(0.5, 0.0);
    struct Case {
        double value;
        int level;
    };
    const Case cases[] = {
        {16 / 255.0, 16},
        {0.0627, 16},
        {0.1255, 32},
        {(16 + 0.499) / 255, 16},
        {(16 - 0.499) / 255, 16},
        {(15.5 - 1e-6) / 255, 15},
        {(16.5 + 1e-6) / 255, 17},
        {0.5, 128},  // 127.5 exactly: a half step rounds up
        {below, 127},
        {0.0, 0},
        {-0.0, 0},
        {std::numeric_limits<double>::denorm_min(), 0},
        {1.0, 255},
        {(254.5 - 1e-6) / 255, 254},
        {-1e-9, 0},
        {-0.5, 0},
        {-1e300, 0},
        {1.0000001, 255},
        {2.0, 255},
        {1e300, 255},
    };
    const Instance instance = Construct(8, 8);
    ASSERT_NE(instance, nullptr);
    for (int index = 0; index < 2; ++index) {
        for (const Case& c : cases) {
            SetParam(instance.get(), index, c.value);
            EXPECT_EQ(GetParam(instance.get(), index), c.level / 255.0)
                << "parameter " << index << ", value " << c.value << " should give level " << c.level;
        }
    }
    // Every level survives the round trip through the value a host reads back.
    for (int level = 0; level <= 255; ++level) {
        SetParam(instance.get(), 0, level / 255.0);
        const double value = GetParam(instance.get(), 0);
        EXPECT_EQ(value, level / 255.0);
        SetParam(instance.get(), 1, value);
        EXPECT_EQ(GetParam(instance.get(), 1), level / 255.0);
    }
}

TEST(Frei0rPlugin, IgnoresValuesThatAreNoNumberAndUnknownParameters) {
    const Instance instance = Construct(8, 8);
    ASSERT_NE(instance, nullptr);
    SetParam(instance.get(), 0, 51 / 255.0);
    SetParam(instance.get(), 1, 77 / 255.0);
    for (double bad : {std::nan(""), -std::nan(""), std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity()}) {
        SetParam(instance.get(), 0, bad);
        SetParam(instance.get(), 1, bad);
    }
    for (int index : {-1, 4, 1000}) SetParam(instance.get(), index, 0.9);
    EXPECT_EQ(GetParam(instance.get(), 0), 51 / 255.0);
    EXPECT_EQ(GetParam(instance.get(), 1), 77 / 255.0);
    for (int index : {-1, 4}) EXPECT_EQ(GetParam(instance.get(), index), -1.0) << "left as the host had it";

    // The frame is filtered with the thresholds that stayed.
    const std::vector<uint8_t> frame = PatchFrame(8, 8, 5);
    EXPECT_EQ(FirstDifference(Update(instance.get(), frame), ToolResult(frame, 8, 8, 51, 77)), -1);

    // Null pointers are ignored, not followed.
    f0r_set_param_value(instance.get(), nullptr, 0);
    f0r_get_param_value(instance.get(), nullptr, 0);
    f0r_set_param_value(nullptr, nullptr, 0);
    double value = 0.5;
    f0r_set_param_value(nullptr, &value, 0);
    f0r_get_param_value(nullptr, &value, 0);
    EXPECT_EQ(value, 0.5);
    std::vector<uint32_t> pixels(64);
    f0r_update(nullptr, 0, pixels.data(), pixels.data());
    f0r_update(instance.get(), 0, nullptr, pixels.data());
    f0r_update(instance.get(), 0, pixels.data(), nullptr);
    EXPECT_EQ(GetParam(instance.get(), 0), 51 / 255.0);
}

struct Thresholds {
    uint8_t low, high;
};
// The defaults, nothing smoothed, nearly everything smoothed, low above high
// (no mixing) and a wide mixing band.
const Thresholds kThresholds[] = {{16, 32}, {0, 0}, {255, 255}, {48, 16}, {8, 64}};

// Low and high as a host sets them: levels over 255.
void SetThresholds(void* instance, Thresholds t) {
    SetParam(instance, 0, t.low / 255.0);
    SetParam(instance, 1, t.high / 255.0);
}

TEST(Frei0rPlugin, FramesComeOutAsTheToolWritesThem) {
    struct Size {
        uint32_t width, height;
    };
    // Single pixels, rows and columns; one SSE2, AVX2 and AVX-512 register wide;
    // widths around the register sizes; odd widths.
    const Size sizes[] = {{1, 1}, {1, 7},   {7, 1},  {2, 2},  {3, 3},  {4, 4},    {8, 8},  {8, 1},
                          {9, 5}, {16, 16}, {17, 9}, {31, 4}, {33, 7}, {101, 13}, {64, 48}};
    for (const Size s : sizes) {
        const Instance instance = Construct(s.width, s.height);
        ASSERT_NE(instance, nullptr);
        uint32_t seed = s.width * 1000 + s.height;
        for (const Thresholds t : kThresholds) {
            SetThresholds(instance.get(), t);
            const std::vector<uint8_t> frame = PatchFrame(s.width, s.height, ++seed);
            const std::vector<uint8_t> expected = ToolResult(frame, s.width, s.height, t.low, t.high);
            EXPECT_EQ(FirstDifference(Update(instance.get(), frame), expected), -1)
                << s.width << "x" << s.height << " at " << int(t.low) << "/" << int(t.high);
            if (t.low == 0 && t.high == 0) {
                EXPECT_EQ(expected, frame) << "0/0 changes nothing";
            }
        }
    }
}

enum { kLow = 0, kHigh = 1, kAuto = 2, kNoise = 3 };

// Patches of 20 x 16 pixels; the fourth byte random.
const testsupport::NoisePatches kPatches{50.0, 45.0, 20, 16, true};

// The pair the tool's --auto takes for this one frame.
noise_reducer::ThresholdPair AutoPair(const std::vector<uint8_t>& frame, uint32_t w, uint32_t h) {
    using namespace noise_reducer;
    std::vector<float> scratch(kNoiseEstimateScratchValues);
    NoiseEstimate e{};
    EstimateNoise(ConstFrameView{frame.data(), w, h, int32_t(4 * w)},
                  NoiseEstimateScratch{scratch.data(), scratch.size()}, &e);
    return ThresholdsForNoise(ShownNoiseLevel(e.sigma));
}

// The noise level sets both thresholds by the rule while it is above 0, and
// reads back as sigma / 255 to two decimals, clamped to 0..64; low and high
// read back as set and come back into force at 0.
TEST(Frei0rPlugin, NoiseLevelSetsTheThresholdsByTheRule) {
    using noise_reducer::ThresholdsForNoise;
    const uint32_t w = 40, h = 24;
    const Instance instance = Construct(w, h);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(GetParam(instance.get(), kNoise), 0.0);
    const std::vector<uint8_t> frame = NoisyFrame(w, h, 8.0, 1, kPatches);
    for (double sigma : {6.0, 2.5, 17.25, 64.0}) {
        SetParam(instance.get(), kNoise, sigma / 255.0);
        EXPECT_EQ(GetParam(instance.get(), kNoise), sigma / 255.0) << sigma;
        const auto pair = ThresholdsForNoise(sigma);
        EXPECT_EQ(FirstDifference(Update(instance.get(), frame), ToolResult(frame, w, h, pair.low, pair.high)), -1)
            << "noise " << sigma;
        EXPECT_EQ(GetParam(instance.get(), kLow), 16 / 255.0);
        EXPECT_EQ(GetParam(instance.get(), kHigh), 32 / 255.0);
    }
    SetParam(instance.get(), kNoise, 2.0);  // clamped to 64
    EXPECT_EQ(GetParam(instance.get(), kNoise), 64 / 255.0);
    SetParam(instance.get(), kNoise, std::nan(""));
    EXPECT_EQ(GetParam(instance.get(), kNoise), 64 / 255.0);
    for (double off : {0.0, -0.3}) {
        SetParam(instance.get(), kNoise, 6 / 255.0);
        SetParam(instance.get(), kNoise, off);
        EXPECT_EQ(GetParam(instance.get(), kNoise), 0.0);
        EXPECT_EQ(FirstDifference(Update(instance.get(), frame), ToolResult(frame, w, h, 16, 32)), -1) << off;
    }
}

// The switch measures the first frame filtered after it is turned on and
// keeps that pair for every frame after, whatever they hold, until it is
// turned off; turned on again, it measures anew. Setting it on while it is
// on (as hosts do before every frame) measures nothing. It wins over the
// noise level. Also in bands, and in place.
TEST(Frei0rPlugin, AutoMeasuresTheFirstFrameAfterItIsTurnedOn) {
    struct Size {
        uint32_t w, h;
    };
    for (const Size s : {Size{64, 48}, Size{1280, 720}}) {
        const Instance instance = Construct(s.w, s.h);
        ASSERT_NE(instance, nullptr);
        const std::vector<uint8_t> quiet = NoisyFrame(s.w, s.h, 3.0, 2, kPatches),
                                   loud = NoisyFrame(s.w, s.h, 12.0, 3, kPatches);
        const auto quietPair = AutoPair(quiet, s.w, s.h), loudPair = AutoPair(loud, s.w, s.h);
        ASSERT_NE(quietPair.high, loudPair.high);
        auto expect = [&](const std::vector<uint8_t>& frame, noise_reducer::ThresholdPair pair, const char* what) {
            EXPECT_EQ(FirstDifference(Update(instance.get(), frame), ToolResult(frame, s.w, s.h, pair.low, pair.high)),
                      -1)
                << s.w << "x" << s.h << ": " << what;
        };
        EXPECT_EQ(GetParam(instance.get(), kAuto), 0.0);
        SetParam(instance.get(), kAuto, 1.0);
        SetParam(instance.get(), kNoise, 20 / 255.0);
        EXPECT_EQ(GetParam(instance.get(), kAuto), 1.0);
        expect(quiet, quietPair, "the first frame, measured");
        SetParam(instance.get(), kAuto, 1.0);
        expect(loud, quietPair, "a later frame, the first one's pair");
        SetParam(instance.get(), kAuto, 0.0);
        SetParam(instance.get(), kNoise, 0.0);
        expect(loud, {16, 32}, "off: low and high");
        SetParam(instance.get(), kAuto, 0.7);
        expect(loud, loudPair, "on again: measured anew");
        expect(quiet, loudPair, "and kept");
        SetParam(instance.get(), kAuto, 0.3);
        SetParam(instance.get(), kAuto, 1.0);
        // In place: measured on the input before any of it is written.
        std::vector<uint32_t> frame(quiet.size() / 4);
        std::memcpy(frame.data(), quiet.data(), quiet.size());
        f0r_update(instance.get(), 0.0, frame.data(), frame.data());
        EXPECT_EQ(
            std::memcmp(frame.data(), ToolResult(quiet, s.w, s.h, quietPair.low, quietPair.high).data(), quiet.size()),
            0)
            << s.w << "x" << s.h << ": in place";
    }
}

TEST(Frei0rPlugin, EachFrameOnItsOwn) {
    // One instance, one frame after another: nothing carries over.
    const Instance instance = Construct(40, 12);
    ASSERT_NE(instance, nullptr);
    const std::vector<uint8_t> first = PatchFrame(40, 12, 1), second = PatchFrame(40, 12, 2);
    const std::vector<uint8_t> once = Update(instance.get(), first);
    Update(instance.get(), second);
    EXPECT_EQ(FirstDifference(Update(instance.get(), first), once), -1);
    EXPECT_EQ(FirstDifference(once, ToolResult(first, 40, 12, 16, 32)), -1);
}

TEST(Frei0rPlugin, FourthBytesComeBackFromTheInput) {
    // At 255/255 almost every pixel is replaced whole by the smoothed value,
    // whose fourth byte must not reach the output.
    const uint32_t width = 37, height = 11;
    const Instance instance = Construct(width, height);
    ASSERT_NE(instance, nullptr);
    SetParam(instance.get(), 0, 1.0);
    SetParam(instance.get(), 1, 1.0);
    const std::vector<uint8_t> frame = PatchFrame(width, height, 9);
    const std::vector<uint8_t> out = Update(instance.get(), frame);
    size_t changed = 0;
    for (size_t i = 0; i < frame.size(); i += 4) {
        ASSERT_EQ(out[i + 3], frame[i + 3]) << "pixel " << i / 4;
        changed += std::memcmp(&out[i], &frame[i], 3) != 0;
    }
    EXPECT_GT(changed, frame.size() / 8) << "the colours were filtered";
}

TEST(Frei0rPlugin, InputAndOutputMayBeOneFrame) {
    for (const Thresholds t : kThresholds) {
        const uint32_t width = 29, height = 17;
        const Instance instance = Construct(width, height);
        ASSERT_NE(instance, nullptr);
        SetThresholds(instance.get(), t);
        const std::vector<uint8_t> frame = PatchFrame(width, height, t.low + 7u);
        std::vector<uint32_t> pixels(frame.size() / 4);
        std::memcpy(pixels.data(), frame.data(), frame.size());
        f0r_update(instance.get(), 0, pixels.data(), pixels.data());
        std::vector<uint8_t> result(frame.size());
        std::memcpy(result.data(), pixels.data(), frame.size());
        EXPECT_EQ(FirstDifference(result, ToolResult(frame, width, height, t.low, t.high)), -1)
            << int(t.low) << "/" << int(t.high);
    }
}

// A frame widened on the right with copies of its last column, filtered and
// cropped back, gives the frame's own result: the last column sees itself as
// its right neighbour either way. This is what lets a host that needs wide
// rows (ffmpeg's line alignment) get exact results for any width.
TEST(Frei0rPlugin, WidenedWithCopiesOfTheLastColumnAndCroppedGivesTheSameBytes) {
    const uint32_t height = 9;
    for (uint32_t width : {1u, 3u, 5u, 8u, 15u, 16u, 17u, 33u, 101u}) {
        const uint32_t next16 = (width + 15) / 16 * 16;
        for (uint32_t wide : {next16, next16 + 16, width + 1}) {
            if (wide == width) continue;
            const std::vector<uint8_t> frame = PatchFrame(width, height, width);
            std::vector<uint8_t> widened(4 * size_t(wide) * height);
            for (uint32_t y = 0; y < height; ++y) {
                uint8_t* row = &widened[4 * size_t(wide) * y];
                std::memcpy(row, &frame[4 * size_t(width) * y], 4 * size_t(width));
                for (uint32_t x = width; x < wide; ++x) std::memcpy(row + 4 * x, row + 4 * (width - 1), 4);
            }
            const Instance instance = Construct(wide, height);
            ASSERT_NE(instance, nullptr);
            for (const Thresholds t : kThresholds) {
                SetThresholds(instance.get(), t);
                const std::vector<uint8_t> out = Update(instance.get(), widened);
                std::vector<uint8_t> cropped(frame.size());
                for (uint32_t y = 0; y < height; ++y) {
                    std::memcpy(&cropped[4 * size_t(width) * y], &out[4 * size_t(wide) * y], 4 * size_t(width));
                }
                EXPECT_EQ(FirstDifference(cropped, ToolResult(frame, width, height, t.low, t.high)), -1)
                    << width << " widened to " << wide << " at " << int(t.low) << "/" << int(t.high);
            }
        }
    }
}

// Frames of the same instance filtered in place and not, one after the
// other: both give the tool's bytes.
std::vector<uint8_t> UpdateInPlace(void* instance, const std::vector<uint8_t>& frame) {
    std::vector<uint32_t> pixels(frame.size() / 4);
    std::memcpy(pixels.data(), frame.data(), frame.size());
    f0r_update(instance, 0, pixels.data(), pixels.data());
    std::vector<uint8_t> result(frame.size());
    std::memcpy(result.data(), pixels.data(), frame.size());
    return result;
}

TEST(Frei0rPlugin, FramesInBandsComeOutAsTheToolWritesThem) {
    struct Case {
        uint32_t width, height;
        const char* threads;  // NOISE_REDUCER_THREADS; null: the default
    };
    // Even and uneven bands, bands of many chunks (narrow frames) and of
    // chunks of a few rows (wide ones), as many threads as bands and more.
    const Case cases[] = {{1024, 512, "2"}, {1024, 600, "4"}, {1000, 800, "3"},  {1024, 1037, "4"},
                          {300, 4000, "4"}, {4000, 160, "4"}, {1920, 1080, "7"}, {1280, 720, nullptr}};
    const Thresholds thresholds[] = {{16, 32}, {8, 64}, {255, 255}};
    for (const Case& c : cases) {
        const frei0rtest::ThreadSetting setting(c.threads);
        const unsigned threads = noise_reducer::frei0r::BandThreadCount();
        if (threads > 1) {
            ASSERT_GT(noise_reducer::frei0r::FramePlan(c.width, c.height, threads).count, 1u)
                << c.width << "x" << c.height << ": the case needs bands";
        }
        const Instance instance = Construct(c.width, c.height);
        ASSERT_NE(instance, nullptr);
        uint32_t seed = c.width + c.height;
        for (const Thresholds t : thresholds) {
            SetThresholds(instance.get(), t);
            const std::vector<uint8_t> frame = PatchFrame(c.width, c.height, ++seed);
            const std::vector<uint8_t> expected = ToolResult(frame, c.width, c.height, t.low, t.high);
            EXPECT_EQ(FirstDifference(Update(instance.get(), frame), expected), -1)
                << c.width << "x" << c.height << " at " << int(t.low) << "/" << int(t.high);
            EXPECT_EQ(FirstDifference(UpdateInPlace(instance.get(), frame), expected), -1)
                << c.width << "x" << c.height << " in place at " << int(t.low) << "/" << int(t.high);
        }
    }
}

// As MLT and GStreamer run them: each thread its own instance, size and
// thresholds, many frames each, all at the same time; frames of odd-numbered
// threads in place.
void InstancesAtOnce(const std::vector<std::pair<uint32_t, uint32_t>>& sizes, int frames) {
    struct Work {
        uint32_t width, height;
        bool inPlace;
        Thresholds t;
        std::vector<std::vector<uint8_t>> frames, results;
    };
    std::vector<Work> work(sizes.size());
    for (size_t k = 0; k < work.size(); ++k) {
        Work& w = work[k];
        w.width = sizes[k].first;
        w.height = sizes[k].second;
        w.inPlace = k % 2 == 1;
        w.t = kThresholds[k % 5];
        for (int f = 0; f < frames; ++f) w.frames.push_back(PatchFrame(w.width, w.height, uint32_t(100 * k + f)));
        w.results.resize(frames);
    }
    std::vector<std::thread> threads;
    for (Work& w : work) {
        threads.emplace_back([&w, frames] {
            Instance instance(f0r_construct(w.width, w.height));
            if (instance == nullptr) return;
            SetThresholds(instance.get(), w.t);
            for (int f = 0; f < frames; ++f) {
                std::vector<uint32_t> in(w.frames[f].size() / 4), out(in.size());
                std::memcpy(in.data(), w.frames[f].data(), w.frames[f].size());
                uint32_t* const to = w.inPlace ? in.data() : out.data();
                f0r_update(instance.get(), f, in.data(), to);
                w.results[f].resize(w.frames[f].size());
                std::memcpy(w.results[f].data(), to, w.results[f].size());
            }
        });
    }
    for (std::thread& t : threads) t.join();
    for (const Work& w : work) {
        for (int f = 0; f < frames; ++f) {
            EXPECT_EQ(FirstDifference(w.results[f], ToolResult(w.frames[f], w.width, w.height, w.t.low, w.t.high)), -1)
                << w.width << "x" << w.height << (w.inPlace ? " in place" : "") << " frame " << f;
        }
    }
}

TEST(Frei0rPlugin, InstancesOnSeveralThreadsAtOnce) { InstancesAtOnce({{48, 36}, {61, 31}, {74, 26}, {87, 21}}, 12); }

TEST(Frei0rPlugin, InstancesInBandsOnSeveralThreadsAtOnce) {
    // Their bands share the one pool.
    const frei0rtest::ThreadSetting setting("3");
    InstancesAtOnce({{1024, 512}, {800, 700}, {1280, 720}, {96, 40}}, 4);
}

TEST(Frei0rPlugin, AnInstanceOutlivesDeinit) {
    ASSERT_EQ(f0r_init(), 1);
    const Instance instance = Construct(20, 6);
    ASSERT_NE(instance, nullptr);
    f0r_deinit();
    const std::vector<uint8_t> frame = PatchFrame(20, 6, 4);
    EXPECT_EQ(FirstDifference(Update(instance.get(), frame), ToolResult(frame, 20, 6, 16, 32)), -1);
}

}  // namespace
