// SPDX-License-Identifier: GPL-2.0-or-later
// The tool's library, called directly: the command line, PNG reading of
// every colour type and writing, hostile PNG input, the banded filter against
// the reference, and the atomic output file.
#include <gtest/gtest.h>
#include <png.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "cli/auto_thresholds.h"
#include "cli/filter_settings.h"
#include "cli/frame_filter.h"
#include "cli/frame_limits.h"
#include "cli/image.h"
#include "cli/options.h"
#include "cli/output_file.h"
#include "cli/png_io.h"
#include "cli/raw_run.h"
#include "settings/noise_rule.h"
#include "tests/cli/test_support.h"

using namespace noise_reducer;

namespace {

using namespace clitest;

// Puts a program name in front, as argv[0], so that the cases list just what a user types after
// it. The vector is taken by value because the insertion changes it.
cli::ParseOutcome Parse(std::vector<const char*> args, cli::Options* o, std::string* error) {
    args.insert(args.begin(), "noise-reducer");
    return cli::ParseArguments(int(args.size()), args.data(), o, error);
}

// Each line is parsed into fresh Options, so whatever a case does not set shows its default: 16
// and 32, raw off, size 0x0. Giving --size is what turns raw on. In the wrapped pairs 1000 is 3 *
// 256 + 232 and so gives 232, while -256 has eight zero low bits and gives 0.
TEST(Options, AcceptedCommandLines) {
    struct Case {
        std::vector<const char*> args;
        int low, high;
        bool raw;
        uint32_t width, height;
    } cases[] = {
        {{"in.png", "out.png"}, 16, 32, false, 0, 0},
        {{"--low", "0", "--high=255", "-", "-"}, 0, 255, false, 0, 0},
        {{"a", "--size", "1920x1080", "b"}, 16, 32, true, 1920, 1080},
        {{"--size=4294967295x4294967295", "a", "b"}, 16, 32, true, 4294967295u, 4294967295u},
        {{"--config", "Config(40, 10)", "a", "b"}, 40, 10, false, 0, 0},
        // The low 8 bits of each number, negative ones in two's complement.
        {{"--config=Config(300, -1)", "a", "b"}, 44, 255, false, 0, 0},
        {{"--config", "Config(256,511)", "a", "b"}, 0, 255, false, 0, 0},
        {{"--config", " Config( 1000 , -256 ); ", "a", "b"}, 232, 0, false, 0, 0},
        {{"--config", "Config(-2147483648, 2147483647)", "a", "b"}, 0, 255, false, 0, 0},
        // The last of --low, --high and --config wins.
        {{"--config", "Config(1, 2)", "--low", "7", "a", "b"}, 7, 2, false, 0, 0},
        {{"--high", "9", "--config", "Config(1, 2)", "a", "b"}, 1, 2, false, 0, 0},
        {{"--", "-a", "-b"}, 16, 32, false, 0, 0},
    };
    for (const Case& c : cases) {
        cli::Options o;
        std::string error;
        // ASSERT ends the test at a line that fails to parse, since the fields compared below
        // would then say nothing about the rule under test.
        ASSERT_EQ(Parse(c.args, &o, &error), cli::ParseOutcome::kRun) << c.args[0] << ": " << error;
        EXPECT_EQ(o.filter.lowThreshold, c.low) << c.args[0] << " " << c.args[1];
        EXPECT_EQ(o.filter.highThreshold, c.high) << c.args[0] << " " << c.args[1];
        EXPECT_EQ(o.raw, c.raw);
        EXPECT_EQ(o.width, c.width);
        EXPECT_EQ(o.height, c.height);
    }
}

// --threads given is the count; not given is 0, which every run reads as
// the default count.
TEST(Options, ThreadsNotGivenAreTheDefaultCount) {
    cli::Options given, notGiven;
    std::string error;
    // The two command lines go into separate Options, so the count of 3 from the first cannot show
    // up in the second.
    ASSERT_EQ(Parse({"--threads", "3", "a", "b"}, &given, &error), cli::ParseOutcome::kRun) << error;
    ASSERT_EQ(Parse({"a", "b"}, &notGiven, &error), cli::ParseOutcome::kRun) << error;
    EXPECT_EQ(cli::ThreadCount(given.filter), 3u);
    EXPECT_EQ(notGiven.filter.threads, 0u);
    EXPECT_EQ(cli::ThreadCount(notGiven.filter), cli::DefaultThreadCount());
    // Options built without the command line carry the same 0, so a raw run started straight from
    // the library gets the default count as well.
    EXPECT_EQ(cli::RawStreamOptions{}.filter.threads, 0u);
}

// The cases cover unknown options, absent or surplus operands, values just past a limit (256 for a
// threshold, 2^32 for a width, 2^31 for a Config number), values with trailing characters and
// flags given a value. Each expects a usage error whose message contains the listed piece, so a
// user can tell which argument was refused.
TEST(Options, RefusedCommandLinesNameTheArgument) {
    struct Case {
        std::vector<const char*> args;
        const char* mentions;
    } cases[] = {
        {{"--frobnicate", "a", "b"}, "--frobnicate"},
        {{"a"}, "missing OUTPUT"},
        {{"a", "b", "c"}, "'c'"},
        {{"--low", "256", "a", "b"}, "'256'"},
        {{"--low", "-1", "a", "b"}, "'-1'"},
        {{"--high", "1x", "a", "b"}, "'1x'"},
        {{"--high", "", "a", "b"}, "--high"},
        {{"a", "b", "--low"}, "needs a value"},
        {{"--size", "0x0", "a", "b"}, "'0x0'"},
        {{"--size", "16x", "a", "b"}, "'16x'"},
        {{"--size", "x16", "a", "b"}, "'x16'"},
        {{"--size", "4294967296x1", "a", "b"}, "'4294967296x1'"},
        {{"--size", "16x16x", "a", "b"}, "'16x16x'"},
        {{"--size", "-16x16", "a", "b"}, "'-16x16'"},
        {{"--config", "Config(16, 32", "a", "b"}, "Config(16, 32"},
        {{"--config", "Config(16)", "a", "b"}, "Config(16)"},
        {{"--config", "config(16, 32)", "a", "b"}, "config(16, 32)"},
        {{"--config", "Config(2147483648, 0)", "a", "b"}, "2147483648"},
        {{"--config", "Config(1.5, 2)", "a", "b"}, "1.5"},
        {{"--threads", "0", "a", "b"}, "'0'"},
        {{"--cpu", "mmx", "a", "b"}, "'mmx'"},
        {{"--quiet=yes", "a", "b"}, "--quiet"},
        {{"--noise", "64.5", "a", "b"}, "'64.5'"},
        {{"--noise", "-1", "a", "b"}, "'-1'"},
        {{"--noise", ".5", "a", "b"}, "'.5'"},
        {{"--auto=yes", "a", "b"}, "--auto"},
        {{"--estimate", "a", "b"}, "--estimate takes INPUT only"},
        {{"--estimate"}, "missing INPUT"},
        {{"a", "--estimate", "b"}, "'b'"},
        {{"a", ""}, "empty OUTPUT operand"},
        {{"", "b"}, "empty INPUT operand"},
        {{"--estimate", "--", ""}, "empty INPUT operand"},
    };
    for (const Case& c : cases) {
        cli::Options o;
        std::string error;
        EXPECT_EQ(Parse(c.args, &o, &error), cli::ParseOutcome::kUsageError) << c.mentions;
        EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
        // The message has to stay on a single line, whichever argument it quotes.
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

// --noise sets both thresholds from the rule, and --auto asks for them from
// the input; with --low, --high and --config the last one given wins.
TEST(Options, NoiseAndAutoTakePartInTheLastOneWins) {
    // The expected pairs come from the rule itself, so new knots do not break this test. With the
    // present ones 4.0 lies on a knot and gives 12/30; 2.5 lies halfway between 7/11 and 8/12, and
    // 7.5 and 11.5 round up to 8/12.
    const ThresholdPair four = ThresholdsForNoise(4.0), half = ThresholdsForNoise(2.5);
    struct Case {
        std::vector<const char*> args;
        int low, high;
        bool autoThresholds, estimateOnly;
    } cases[] = {
        {{"--noise", "4", "a", "b"}, four.low, four.high, false, false},
        {{"--noise=2.5", "a", "b"}, half.low, half.high, false, false},
        {{"--noise", "0", "a", "b"}, 0, 0, false, false},
        {{"--noise", "4", "--low", "7", "a", "b"}, 7, four.high, false, false},
        {{"--config", "Config(1, 2)", "--noise", "4", "a", "b"}, four.low, four.high, false, false},
        {{"--auto", "a", "b"}, 16, 32, true, false},
        {{"--noise", "4", "--auto", "a", "b"}, four.low, four.high, true, false},
        {{"--auto", "--high", "40", "a", "b"}, 16, 40, false, false},
        {{"--auto", "--noise", "4", "a", "b"}, four.low, four.high, false, false},
        {{"--estimate", "a"}, 16, 32, false, true},
        {{"a", "--estimate", "--size", "2x2"}, 16, 32, false, true},
    };
    for (const Case& c : cases) {
        cli::Options o;
        std::string error;
        std::string what;
        // Joins the arguments with spaces, so that a failure names the whole command line; several
        // cases share their first argument.
        for (const char* a : c.args) what += std::string(what.empty() ? "" : " ") + a;
        ASSERT_EQ(Parse(c.args, &o, &error), cli::ParseOutcome::kRun) << what << ": " << error;
        // With --auto the thresholds keep what came before it: 16/32, or the pair of an earlier
        // --noise. They are compared in those cases too, so --auto may raise its flag but not
        // touch the pair.
        EXPECT_EQ(o.filter.lowThreshold, c.low) << what;
        EXPECT_EQ(o.filter.highThreshold, c.high) << what;
        // A --high or --noise after --auto has to clear the flag again; otherwise the estimate
        // would later replace the thresholds that were given last.
        EXPECT_EQ(o.autoThresholds, c.autoThresholds) << what;
        EXPECT_EQ(o.estimateOnly, c.estimateOnly) << what;
    }
}

// Accepted are digits, optionally followed by a point and more digits. Signs, spaces, exponents, a
// comma and a bare point on either side are refused, as are nan and inf. The limit counts the
// fraction: 64.000 passes and 64.000000001 does not. A fraction of nine digits passes, one of ten
// is refused even though its value is in range.
TEST(Options, NoiseLevelsArePlainDecimalsUpTo64) {
    struct Case {
        const char* text;
        bool accepted;
        double value;
    } cases[] = {
        {"0", true, 0.0},
        {"4", true, 4.0},
        {"2.5", true, 2.5},
        {"064", true, 64.0},
        {"64", true, 64.0},
        {"64.000", true, 64.0},
        {"0.05", true, 0.05},
        {"1.123456789", true, 1.123456789},
        {"64.000000001", false, 0.0},
        {"65", false, 0.0},
        {"100", false, 0.0},
        {"", false, 0.0},
        {".", false, 0.0},
        {".5", false, 0.0},
        {"4.", false, 0.0},
        {"-1", false, 0.0},
        {"+4", false, 0.0},
        {" 4", false, 0.0},
        {"4 ", false, 0.0},
        {"1e1", false, 0.0},
        {"nan", false, 0.0},
        {"inf", false, 0.0},
        {"4,5", false, 0.0},
        {"1.2.3", false, 0.0},
        {"0.0000000001", false, 0.0},
        {"0x10", false, 0.0},
    };
    for (const Case& c : cases) {
        // No case has the value -7, so finding it afterwards proves that a refused text left the
        // output alone.
        double value = -7.0;
        EXPECT_EQ(cli::ParseNoiseLevel(c.text, &value), c.accepted) << "'" << c.text << "'";
        if (c.accepted) {
            // EXPECT_DOUBLE_EQ allows a few units in the last place, since a decimal such as
            // 1.123456789 has no exact double. The refused branch compares exactly because nothing
            // may have been written.
            EXPECT_DOUBLE_EQ(value, c.value) << "'" << c.text << "'";
        } else {
            EXPECT_EQ(value, -7.0) << "'" << c.text << "'";
        }
    }
}

// The limit itself passes and the next number does not. At the top of the range
// 18446744073709551616 is 2^64, which would wrap to 0 in 64 bits, so the limit has to be tested
// before the arithmetic can overflow. Leading zeros are allowed: 007 is 7 under a limit of 9.
TEST(Options, WholeNumbersAreDigitsWithinTheLimit) {
    struct Case {
        const char* text;
        uint64_t limit;
        bool accepted;
        uint64_t value;
    } cases[] = {
        {"0", 0, true, 0},
        {"1", 0, false, 0},  // a digit above a limit below 9
        {"7", 5, false, 0},
        {"5", 5, true, 5},
        {"255", 255, true, 255},
        {"256", 255, false, 0},
        {"18446744073709551615", UINT64_MAX, true, UINT64_MAX},
        {"18446744073709551616", UINT64_MAX, false, 0},
        {"007", 9, true, 7},
        {"", 9, false, 0},
        {"+1", 9, false, 0},
        {" 1", 9, false, 0},
        {"1 ", 9, false, 0},
        {"-0", 9, false, 0},
        {"0x1", 9, false, 0},
    };
    for (const Case& c : cases) {
        // 12345 is no case's value; it has to survive a refusal, so callers may keep a default in
        // the variable.
        uint64_t value = 12345;
        EXPECT_EQ(cli::ParseWholeNumber(c.text, c.limit, &value), c.accepted) << "'" << c.text << "' " << c.limit;
        EXPECT_EQ(value, c.accepted ? c.value : 12345u) << "'" << c.text << "' " << c.limit;
    }
}

TEST(Options, HelpShowsAnFfmpegPipeline) {
    cli::Options o;
    std::string error;
    // One operand without a second would be a usage error, so this also shows that --help wins
    // over an incomplete command line.
    EXPECT_EQ(Parse({"a", "--help"}, &o, &error), cli::ParseOutcome::kHelp);
    EXPECT_EQ(Parse({"--version"}, &o, &error), cli::ParseOutcome::kVersion);
    const std::string help = cli::UsageText();
    // Looks for the two halves of the pipeline and not for the whole text, so the help around them
    // can be reworded. The pixel format and the frame size are the parts a user has to get right
    // for raw frames.
    EXPECT_NE(help.find("ffmpeg -i in.mp4 -f rawvideo -pix_fmt bgra -"), std::string::npos);
    EXPECT_NE(help.find("--size 1920x1080 - -"), std::string::npos);
}

// The default worker count follows the CPUs the process may run on, as
// taskset or a container's cpuset restrict them, not the machine's count.
TEST(Options, DefaultThreadsCountTheCpusThisProcessMayUse) {
    // Holds the mask the thread started with. It tells which CPUs may be picked below, and it is
    // put back after each restriction.
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &all)) cpus.push_back(c);
    // The expected count is capped in the same way as the default, so the test also passes on a
    // machine with more CPUs than kMaxDefaultThreads.
    EXPECT_EQ(cli::DefaultThreadCount(), std::min<unsigned>(unsigned(cpus.size()), cli::kMaxDefaultThreads));
    for (size_t allowed : {size_t(1), size_t(2)}) {
        // With a single usable CPU the step for two cannot be set up and is left out.
        if (cpus.size() < allowed) break;
        cpu_set_t some;
        CPU_ZERO(&some);
        // Takes CPUs from the permitted list and not simply numbers 0 and 1, because
        // sched_setaffinity refuses a mask without any CPU the process may use.
        for (size_t i = 0; i < allowed; ++i) CPU_SET(cpus[i], &some);
        ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
        // The count is read while the restriction holds and compared after the full mask is back,
        // so a failed comparison does not leave later tests on one or two CPUs.
        const unsigned threads = cli::DefaultThreadCount();
        ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
        EXPECT_EQ(threads, allowed);
    }
}

// One picture in many PNG forms; each must decode to the BGRA it stands for.
struct ColourCase {
    const char* name;
    // The picture as it is to be encoded; its rows hold packed samples in PNG order.
    PngPicture picture;
    // What the reader has to report: true for an alpha channel and also for a tRNS chunk on a
    // palette or RGB picture.
    bool hasAlpha;
    // The expected pixels, four bytes each, row by row from the top: 5 * 9 * 4 = 180 bytes.
    std::vector<uint8_t> bgra;
};

// Builds 24 cases: 16 with samples of 8 or 16 bits, three of low-bit grey, four palettes and one
// colour key. Each loop writes the samples of a pixel and its expected BGRA bytes side by side
// from the same values, so the expectation does not depend on any PNG decoder.
std::vector<ColourCase> ColourCases() {
    const uint32_t w = 5, h = 9;  // odd sizes: partial bytes, every Adam7 pass
    std::vector<ColourCase> cases;
    // The channels lie 70 apart, so swapped red and blue would show. The sum wraps at 256: x 4, y
    // 8 in channel 2 is 148 + 88 + 140 = 376, which becomes 120.
    auto pixel = [](uint32_t x, uint32_t y, int c) { return uint8_t((x * 37 + y * 11 + c * 70) & 0xFF); };
    // At most 4 * 23 + 8 * 5 = 132 is subtracted, so alpha runs from 255 down to 123 without
    // wrapping. The cast would hide a wrap if the picture were made much larger.
    auto alpha = [](uint32_t x, uint32_t y) { return uint8_t(255 - (x * 23 + y * 5)); };
    auto add = [&](const char* name, int type, int depth, bool interlaced, bool hasAlpha) {
        ColourCase c{name, PngPicture{}, hasAlpha, {}};
        c.picture.width = w;
        c.picture.height = h;
        c.picture.colorType = type;
        c.picture.bitDepth = depth;
        c.picture.interlaced = interlaced;
        cases.push_back(c);
        // The pointer leads into the vector and holds until the next add, which may move the
        // elements. Each loop therefore finishes one case before adding another.
        return &cases.back();
    };
    // Writes one 16-bit sample. Both bytes are the same, so the byte order plays no part: 37
    // becomes 0x2525, which is 9509 or 37 * 257.
    auto push16 = [](std::vector<uint8_t>& rows, uint8_t v) {
        // v * 257 scales back to exactly v.
        rows.push_back(v);
        rows.push_back(v);
    };
    for (bool interlaced : {false, true}) {
        for (int depth : {8, 16}) {
            for (int type : {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGBA}) {
                // The colour type is a set of bits, so the two masks tell the four types apart
                // without a table.
                const bool color = (type & PNG_COLOR_MASK_COLOR) != 0, hasA = (type & PNG_COLOR_MASK_ALPHA) != 0;
                ColourCase* c = add("direct", type, depth, interlaced, hasA);
                for (uint32_t y = 0; y < h; ++y) {
                    for (uint32_t x = 0; x < w; ++x) {
                        // A grey picture has one sample, and the reader has to repeat it in all
                        // three colour channels; hence g and b fall back to r.
                        const uint8_t r = pixel(x, y, 0), g = color ? pixel(x, y, 1) : r,
                                      b = color ? pixel(x, y, 2) : r;
                        const uint8_t a = hasA ? alpha(x, y) : 255;
                        // Samples go into the file as R, G, B and then alpha, while the expected
                        // bytes below are B, G, R, A. Without an alpha channel nothing is written
                        // and 255 is expected.
                        std::vector<uint8_t> samples = color ? std::vector<uint8_t>{r, g, b} : std::vector<uint8_t>{r};
                        if (hasA) samples.push_back(a);
                        for (uint8_t s : samples) {
                            if (depth == 16) {
                                push16(c->picture.rows, s);
                            } else {
                                c->picture.rows.push_back(s);
                            }
                        }
                        c->bgra.insert(c->bgra.end(), {b, g, r, a});
                    }
                }
            }
        }
    }
    // Grey of 1, 2 and 4 bits: scaled up to the full 0..255 range.
    for (int depth : {1, 2, 4}) {
        // The 2-bit case is the interlaced one, so the Adam7 passes also run on samples smaller
        // than a byte.
        ColourCase* c = add("low-bit grey", PNG_COLOR_TYPE_GRAY, depth, depth == 2, false);
        const int levels = 1 << depth;
        for (uint32_t y = 0; y < h; ++y) {
            // Every row starts on a new byte, so its length is rounded up: five pixels take 1 byte
            // at 1 bit, 2 bytes at 2 bits and 3 bytes at 4 bits. The zero fill matters because the
            // pixels are ORed in.
            std::vector<uint8_t> row((w * depth + 7) / 8, 0);
            for (uint32_t x = 0; x < w; ++x) {
                const int v = int(x + y) % levels;
                // The leftmost pixel sits in the highest bits. At 2 bits, x = 1 is shifted by 8 -
                // 2 - 2 = 4 and lands in bits 5 and 4; x = 4 starts the second byte with a shift
                // of 6.
                row[x * depth / 8] |= uint8_t(v << (8 - depth - int(x * depth % 8)));
                // Dividing by levels - 1 maps the top level to 255. The division has no remainder
                // at any of the three depths: 2 bits give 0, 85, 170 and 255, and 4 bits give
                // steps of 17.
                const uint8_t g = uint8_t(v * 255 / (levels - 1));
                c->bgra.insert(c->bgra.end(), {g, g, g, 255});
            }
            c->picture.rows.insert(c->picture.rows.end(), row.begin(), row.end());
        }
    }
    // Palettes of 4 and 8 bits, without and with tRNS.
    for (int depth : {4, 8}) {
        for (bool trns : {false, true}) {
            ColourCase* c = add("palette", PNG_COLOR_TYPE_PALETTE, depth, false, trns);
            // Sixteen entries serve both depths; the indexes below are taken modulo 16, so the
            // 8-bit pictures stay inside the palette too.
            for (int i = 0; i < 16; ++i)
                c->picture.palette.insert(c->picture.palette.end(),
                                          {uint8_t(i * 16), uint8_t(200 - i), uint8_t(i * 3)});
            if (trns) {
                // Alpha rises from 0 to 225 in steps of 25. The list is shorter than the palette
                // on purpose: PNG allows that and treats the remaining entries as opaque.
                for (int i = 0; i < 10; ++i) c->picture.trns.push_back(uint8_t(i * 25));  // entries 10..15 opaque
            }
            for (uint32_t y = 0; y < h; ++y) {
                std::vector<uint8_t> row((w * depth + 7) / 8, 0);
                for (uint32_t x = 0; x < w; ++x) {
                    const int i = int(x * 3 + y) % 16;
                    if (depth == 8) {
                        row[x] = uint8_t(i);
                    } else {
                        // Two indexes share a byte, the one at even x in the upper half. The last
                        // byte of a five-pixel row keeps its lower half zero.
                        row[x / 2] |= uint8_t(i << (x % 2 == 0 ? 4 : 0));
                    }
                    // Has to follow the tRNS list above. Entry 0 is fully transparent, yet its
                    // colour 0, 200, 0 is still expected, so the reader must not clear or
                    // premultiply transparent pixels.
                    const uint8_t a = trns && i < 10 ? uint8_t(i * 25) : 255;
                    c->bgra.insert(c->bgra.end(), {uint8_t(i * 3), uint8_t(200 - i), uint8_t(i * 16), a});
                }
                c->picture.rows.insert(c->picture.rows.end(), row.begin(), row.end());
            }
        }
    }
    // RGB with a tRNS colour key: that colour is transparent, the rest opaque.
    {
        ColourCase* c = add("rgb key", PNG_COLOR_TYPE_RGB, 8, false, true);
        // For RGB the chunk holds one 16-bit value per channel, high byte first, also in an 8-bit
        // picture: here red 10, green 20, blue 30.
        c->picture.trns = {0, 10, 0, 20, 0, 30};
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t x = 0; x < w; ++x) {
                const bool key = (x + y) % 4 == 0;
                // Setting the lowest bit makes red odd in all other pixels, so none of them can
                // match the key's red of 10 by chance and turn transparent.
                const uint8_t r = key ? 10 : pixel(x, y, 0) | 1, g = key ? 20 : pixel(x, y, 1),
                              b = key ? 30 : pixel(x, y, 2);
                c->picture.rows.insert(c->picture.rows.end(), {r, g, b});
                // A key pixel keeps its colour and loses just its alpha: 30, 20, 10, 0 in BGRA
                // order.
                c->bgra.insert(c->bgra.end(), {b, g, r, uint8_t(key ? 0 : 255)});
            }
        }
    }
    return cases;
}

// Encodes each case, decodes it from memory and compares the pixels with the expected bytes. The
// case's name, type, depth and interlacing go into each message because several cases share a
// name.
TEST(PngIo, ReadsEveryColourTypeAsBgra) {
    for (const ColourCase& c : ColourCases()) {
        const std::string what = std::string(c.name) + " type " + std::to_string(c.picture.colorType) + " depth " +
                                 std::to_string(c.picture.bitDepth) + (c.picture.interlaced ? " interlaced" : "");
        const std::vector<uint8_t> png = EncodePng(c.picture);
        cli::Image image;
        cli::PngFacts facts;
        std::string error;
        ASSERT_TRUE(
            cli::ReadPngFromMemory(png.data(), png.size(), "t.png", cli::kDefaultMaxFrameBytes, &image, &facts, &error))
            << what << ": " << error;
        EXPECT_EQ(image.width, c.picture.width) << what;
        EXPECT_EQ(image.height, c.picture.height) << what;
        EXPECT_EQ(image.hasAlpha, c.hasAlpha) << what;
        // The facts describe the file and not the decoded image: a 16-bit picture reports 16 here
        // although its pixels come out with 8 bits per channel.
        EXPECT_EQ(facts.bitDepth, c.picture.bitDepth) << what;
        EXPECT_EQ(facts.interlaced, c.picture.interlaced) << what;
        EXPECT_EQ(image.pixels, c.bgra) << what;
    }
}

// Writes a 7x3 picture with and without alpha and reads it back. The colour type in the file has
// to follow hasAlpha, and the pixels must survive unchanged.
TEST(PngIo, WritesRgbOrRgbaThatReadsBackTheSame) {
    for (bool alpha : {false, true}) {
        cli::Image image;
        image.width = 7;
        image.height = 3;
        image.hasAlpha = alpha;
        image.pixels = RandomBytes(7 * 3 * 4, 5);
        if (!alpha) {
            // Without hasAlpha the file stores no alpha and the reader fills in 255. The random
            // alpha bytes are set to that value first, or the comparison at the end could not
            // hold.
            for (size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 255;
        }
        std::vector<uint8_t> png;
        std::string error;
        ASSERT_TRUE(cli::WritePngToMemory(image, &png, &error)) << error;
        cli::Image back;
        cli::PngFacts facts;
        ASSERT_TRUE(
            cli::ReadPngFromMemory(png.data(), png.size(), "m", cli::kDefaultMaxFrameBytes, &back, &facts, &error))
            << error;
        EXPECT_EQ(facts.colorType, alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB);
        EXPECT_EQ(facts.bitDepth, 8);
        EXPECT_EQ(back.hasAlpha, alpha);
        EXPECT_EQ(back.pixels, image.pixels);
    }
}

// Reads pictures with different colour chunks, writes them and reads them again; each chunk has to
// arrive with its values, and a chunk that was not there must not appear. In the cases gamma 0 and
// srgbIntent -1 stand for no such chunk, and a gamma of 100000 means 1.0.
TEST(PngIo, KeepsHowColoursAreToBeShown) {
    struct Case {
        const char* name;
        int colorType;
        int32_t gamma;
        bool chromaticities;
        int srgbIntent;
        bool icc;
        bool iccKept;
    } cases[] = {
        {"gamma and primaries", PNG_COLOR_TYPE_RGB, 45455, true, -1, false, false},
        {"gamma only, grey", PNG_COLOR_TYPE_GRAY, 100000, false, -1, false, false},
        {"sRGB", PNG_COLOR_TYPE_RGBA, 0, false, 1, false, false},
        {"ICC profile", PNG_COLOR_TYPE_RGB, 0, false, -1, true, true},
        {"ICC profile of a palette picture", PNG_COLOR_TYPE_PALETTE, 0, false, -1, true, true},
        // A grey profile cannot describe the RGB output: left out.
        {"grey ICC profile", PNG_COLOR_TYPE_GRAY, 0, false, -1, true, false},
        {"none", PNG_COLOR_TYPE_RGB, 0, false, -1, false, false},
    };
    for (const Case& c : cases) {
        PngPicture picture;
        picture.width = 3;
        picture.height = 2;
        picture.colorType = c.colorType;
        // Samples per pixel: three for RGB, four for RGBA, one for grey and for a palette index.
        // At 8 bits this is also the number of bytes.
        const size_t channels = c.colorType == PNG_COLOR_TYPE_RGB ? 3 : c.colorType == PNG_COLOR_TYPE_RGBA ? 4 : 1;
        picture.rows = RandomBytes(3 * 2 * channels, 1);
        if (c.colorType == PNG_COLOR_TYPE_PALETTE) {
            // The rows are random bytes and so may hold any index from 0 to 255; the palette needs
            // all 256 entries for each of them to be valid.
            picture.palette = RandomBytes(256 * 3, 2);
        }
        picture.gamma = c.gamma;
        picture.chromaticities = c.chromaticities;
        picture.srgbIntent = c.srgbIntent;
        // The profile's colour space has to suit the picture it is embedded in. The name is a
        // four-character signature, which is why RGB carries a trailing space.
        const std::vector<uint8_t> profile = SampleIccProfile(c.colorType == PNG_COLOR_TYPE_GRAY ? "GRAY" : "RGB ");
        if (c.icc) picture.icc = profile;
        const std::vector<uint8_t> png = EncodePng(picture);

        cli::Image image;
        cli::PngFacts facts;
        std::string error;
        ASSERT_TRUE(
            cli::ReadPngFromMemory(png.data(), png.size(), "in", cli::kDefaultMaxFrameBytes, &image, &facts, &error))
            << c.name << ": " << error;
        // Through the writer and back: the same chunks, the same values.
        std::vector<uint8_t> written;
        ASSERT_TRUE(cli::WritePngToMemory(image, &written, &error)) << c.name << ": " << error;
        cli::Image back;
        ASSERT_TRUE(cli::ReadPngFromMemory(written.data(), written.size(), "out", cli::kDefaultMaxFrameBytes, &back,
                                           &facts, &error))
            << c.name << ": " << error;
        // The same checks run on what the first read took in and on what came back after writing,
        // so a failure in either half is caught.
        for (const cli::ColourChunks* k : {&image.colour, &back.colour}) {
            EXPECT_EQ(k->hasGamma, c.gamma != 0) << c.name;
            if (c.gamma != 0) {
                // The value is compared only where the flag is expected; without the chunk it
                // carries no meaning.
                EXPECT_EQ(k->gamma, c.gamma) << c.name;
            }
            EXPECT_EQ(k->hasChromaticities, c.chromaticities) << c.name;
            if (c.chromaticities) {
                // Looks at the first and the last of the eight cHRM values, which are stored times
                // 100000: 0.3127 and 0.06.
                EXPECT_EQ(k->chromaticities[0], 31270) << c.name;
                EXPECT_EQ(k->chromaticities[7], 6000) << c.name;
            }
            EXPECT_EQ(k->hasSrgb, c.srgbIntent >= 0) << c.name;
            if (c.srgbIntent >= 0) {
                EXPECT_EQ(k->srgbIntent, c.srgbIntent) << c.name;
            }
            // An empty profile is expected both where none was embedded and for the grey one. As
            // the first read is checked too, the grey profile has to be dropped on reading and not
            // just on writing.
            EXPECT_EQ(k->iccProfile, c.iccKept ? profile : std::vector<uint8_t>()) << c.name;
        }
        EXPECT_EQ(back.pixels, image.pixels) << c.name;
    }
}

// A PNG signature and an IHDR chunk with a correct CRC, nothing more.
std::vector<uint8_t> HeaderOnlyPng(uint32_t width, uint32_t height) {
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    // PNG stores its integers with the high byte first. The shift count is signed so that the loop
    // can end when it falls below zero.
    auto be32 = [&](uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) png.push_back(uint8_t(v >> s));
    };
    be32(width);
    be32(height);
    // The five bytes are bit depth 8, colour type 6, and 0 for compression, filter and interlace
    // method. With the two sizes they make up the 13 bytes announced above.
    png.insert(png.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA
    uint32_t crc = 0xFFFFFFFFu;
    // A chunk's CRC covers its type and data but not its length field, so it starts at byte 12,
    // after 8 bytes of signature and 4 of length, and runs over 4 + 13 = 17 bytes.
    for (size_t i = 12; i < png.size(); ++i) {
        crc ^= png[i];
        // Handles one bit per turn. The expression 0u - (crc & 1) is all ones when the lowest bit
        // is set and zero otherwise, so the polynomial is mixed in just when a one is shifted out.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    be32(~crc);
    return png;
}

// Runs through the ways a PNG can be refused: too large for the cap, cut short and damaged. The
// same image, facts, error and failure serve all steps, so each call also has to replace what the
// previous one left behind.
TEST(PngIo, RefusesHostileAndBrokenInputWithoutCrashing) {
    cli::Image image;
    cli::PngFacts facts;
    std::string error;
    // The kind of each failure, for callers that act on it; the message says
    // the same to the user.
    cli::PngFailure failure = cli::PngFailure::kNone;
    // Huge dimensions are refused from the header alone, with the numbers.
    const std::vector<uint8_t> huge = HeaderOnlyPng(100000, 100000);
    // 100000 * 100000 * 4 is 40000000000 bytes, more than 32 bits can hold. The input ends after
    // IHDR, so a reader that went on past the header would report a truncated file instead of a
    // large one.
    EXPECT_FALSE(cli::ReadPngFromMemory(huge.data(), huge.size(), "huge.png", cli::kDefaultMaxFrameBytes, &image,
                                        &facts, &error, &failure));
    EXPECT_EQ(failure, cli::PngFailure::kTooLarge);
    EXPECT_NE(error.find("huge.png: a 100000x100000 frame needs 40000000000 bytes, more than the limit"),
              std::string::npos)
        << error;
    // The refusal has to come before any pixel memory is taken.
    EXPECT_TRUE(image.pixels.empty());
    // The largest width PNG allows. With one row the frame would need 8589934588 bytes, and the
    // message has to blame the width.
    const std::vector<uint8_t> wide = HeaderOnlyPng(0x7FFFFFFF, 1);
    EXPECT_FALSE(cli::ReadPngFromMemory(wide.data(), wide.size(), "wide.png", cli::kDefaultMaxFrameBytes, &image,
                                        &facts, &error, &failure));
    EXPECT_EQ(failure, cli::PngFailure::kTooLarge);
    EXPECT_NE(error.find("too wide"), std::string::npos) << error;

    // The cap is the caller's: a small one refuses an ordinary picture. It
    // holds the frame and the work memory that filters it.
    PngPicture picture;
    picture.width = 64;
    picture.height = 64;
    picture.colorType = PNG_COLOR_TYPE_RGB;
    picture.rows = RandomBytes(64 * 64 * 3, 9);
    const std::vector<uint8_t> good = EncodePng(picture);
    // The smallest cap that admits this picture: 16384 bytes of pixels plus the filter's work
    // memory. One byte less is refused below and exactly this much is accepted, which pins the
    // edge of the comparison.
    const uint64_t cap = 64 * 64 * 4 + cli::FrameFilter::BytesFor(64, 64);
    EXPECT_FALSE(cli::ReadPngFromMemory(good.data(), good.size(), "g", cap - 1, &image, &facts, &error, &failure));
    EXPECT_EQ(failure, cli::PngFailure::kTooLarge);
    EXPECT_EQ(error, "g: a 64x64 frame needs 16384 bytes and its work memory " +
                         std::to_string(cli::FrameFilter::BytesFor(64, 64)) + " more, " + std::to_string(cap) +
                         " in all, more than the limit of " + std::to_string(cap - 1) + " bytes");
    EXPECT_TRUE(cli::ReadPngFromMemory(good.data(), good.size(), "g", cap, &image, &facts, &error, &failure)) << error;
    // The previous call left kTooLarge here, so a successful read has to reset the kind.
    EXPECT_EQ(failure, cli::PngFailure::kNone);

    // Every cut of a valid file fails cleanly, as not a PNG or truncated.
    for (size_t length = 0; length < good.size(); length += (length < 64 ? 1 : 97)) {
        // Tries each length up to 64, which covers the signature and the header, and from there
        // every 97th to keep the run short. Below 8 bytes the signature is incomplete and the
        // input is not yet a PNG; from 8 on it is a truncated one.
        EXPECT_FALSE(cli::ReadPngFromMemory(good.data(), length, "cut.png", cli::kDefaultMaxFrameBytes, &image, &facts,
                                            &error, &failure))
            << length;
        // Comparing the position with 0 demands that the message starts with the file name and the
        // reason, not merely that it contains them.
        const bool named = error.find(length < 8 ? "cut.png: not a PNG file" : "cut.png: truncated") == 0;
        EXPECT_TRUE(named) << length << ": " << error;
        EXPECT_EQ(failure, length < 8 ? cli::PngFailure::kNotPng : cli::PngFailure::kTruncated) << length;
    }
    // A damaged byte in the compressed data is reported as corruption.
    std::vector<uint8_t> damaged(good);
    // Random pixels hardly compress, so the middle of the file lies in the image data. XOR with a
    // nonzero value is certain to change the byte.
    damaged[good.size() / 2] ^= 0x55;
    EXPECT_FALSE(cli::ReadPngFromMemory(damaged.data(), damaged.size(), "bad.png", cli::kDefaultMaxFrameBytes, &image,
                                        &facts, &error, &failure));
    EXPECT_EQ(error.find("bad.png: corrupt PNG file"), 0u) << error;
    EXPECT_EQ(failure, cli::PngFailure::kCorrupt);
}

TEST(FrameFilter, BandsGiveTheSameBytesAsOneFrame) {
    // Heights around the band edges: 1 and 2 rows, one band, bands of the
    // smallest size and uneven splits.
    for (uint32_t height : {1u, 2u, 3u, 16u, 31u, 32u, 33u, 47u, 64u, 65u, 130u}) {
        for (uint32_t width : {1u, 2u, 13u}) {
            // The seed combines both sizes, so each size gets its own content: 33 rows of 2 pixels
            // use 3302.
            const std::vector<uint8_t> input = PatchFrame(width, height, height * 100 + width);
            for (bool bottomUp : {false, true}) {
                // The reference is computed once per direction and shared by all thread counts,
                // which is what ties the results to one another.
                const std::vector<uint8_t> want = ExpectedFrame(input, width, height, 16, 32, bottomUp);
                for (unsigned threads : {1u, 2u, 3u, 4u, 8u}) {
                    cli::Image image;
                    image.width = width;
                    image.height = height;
                    // FilterImage works in place, so each thread count needs a new copy of the
                    // input.
                    image.pixels = input;
                    std::string error;
                    ASSERT_TRUE(cli::FilterImage(&image, 16, 32, bottomUp, threads, &error)) << error;
                    EXPECT_EQ(image.pixels, want)
                        << width << "x" << height << " threads " << threads << (bottomUp ? " bottom-up" : "");
                }
            }
        }
    }
    // The split really uses several bands for tall pictures.
    EXPECT_EQ(cli::ImageBands(13, 130, 8).count, 8u);
    // Eight threads do not split 31 rows, while 130 rows give eight bands of 16 or 17. Without
    // these two checks the byte comparison would also pass if every picture ran as a single band.
    EXPECT_EQ(cli::ImageBands(13, 31, 8).count, 1u);
}

// Rows for FrameFilter's fetching Filter, copied from a frame; counts how
// often each row was asked for.
struct Fetched {
    const std::vector<uint8_t>* from;
    uint32_t width;
    std::vector<uint8_t> into;
    // One counter per row of the frame; Rows raises it each time the row is delivered.
    std::vector<int> times;
    // The filter hands back the context pointer it was given, here the Fetched itself. Rows land
    // at the same offset they have in the source, so into must be as large as the whole frame.
    static bool Rows(void* context, uint32_t first, uint32_t count) {
        Fetched* f = static_cast<Fetched*>(context);
        const size_t rowBytes = 4 * size_t(f->width);
        std::memcpy(f->into.data() + first * rowBytes, f->from->data() + first * rowBytes, count * rowBytes);
        for (uint32_t y = first; y < first + count; ++y) ++f->times[y];
        return true;
    }
    // Reports failure without looking at its arguments, so it can be used with a null context.
    static bool Fails(void*, uint32_t, uint32_t) { return false; }
};

TEST(FrameFilter, CacheBandsGiveTheSameBytesAsOneFrame) {
    // Bands of 1 row up to the whole frame, splits even and uneven, a last
    // band of one row; the same filter reused for several frames, so that
    // nothing of one frame or band carries into the next.
    const uint32_t width = 11;
    for (uint32_t height : {1u, 2u, 3u, 4u, 5u, 7u, 12u, 33u}) {
        for (uint32_t bandRows : {1u, 2u, 3u, 5u, 8u, 0u}) {
            for (bool bottomUp : {false, true}) {
                // Made outside the seed loop: the second frame runs on work memory that still
                // holds the first one's data.
                cli::FrameFilter filter;
                std::string error;
                ASSERT_TRUE(filter.Allocate(width, height, &error, bandRows)) << error;
                for (uint32_t seed : {1u, 2u}) {
                    std::vector<uint8_t> frame = PatchFrame(width, height, height * 1000 + bandRows * 10 + seed);
                    // Computed before any filtering, because the last step of the loop overwrites
                    // the frame with its own result.
                    const std::vector<uint8_t> want = ExpectedFrame(frame, width, height, 16, 32, bottomUp);
                    const std::string what = std::to_string(width) + "x" + std::to_string(height) + " bands of " +
                                             std::to_string(bandRows) + " rows" + (bottomUp ? " bottom-up" : "") +
                                             " frame " + std::to_string(seed);
                    // Rows fetched as the bands need them, into memory that
                    // held something else: each row once, before it is used.
                    Fetched fetched{&frame, width, std::vector<uint8_t>(frame.size(), 0x5A),
                                    std::vector<int>(height, 0)};
                    EXPECT_TRUE(filter.Filter(fetched.into.data(), 16, 32, bottomUp, &Fetched::Rows, &fetched)) << what;
                    EXPECT_EQ(fetched.into, want) << what << ", fetched";
                    // Neighbouring bands may need the same rows at their common edge, and still
                    // each row has to be asked for exactly once, neither skipped nor fetched
                    // again.
                    EXPECT_EQ(fetched.times, std::vector<int>(height, 1)) << what;
                    // The run in place comes second because the fetched run above still needs the
                    // frame as its unfiltered source.
                    filter.Filter(frame.data(), 16, 32, bottomUp);
                    EXPECT_EQ(frame, want) << what;
                }
            }
        }
    }
    // A fetch that fails stops the filter.
    {
        cli::FrameFilter filter;
        std::string error;
        // Nine rows in bands of two need several bands, but the very first fetch already fails,
        // and Filter has to pass that on as false.
        ASSERT_TRUE(filter.Allocate(4, 9, &error, 2)) << error;
        std::vector<uint8_t> frame(4 * 4 * 9);
        EXPECT_FALSE(filter.Filter(frame.data(), 16, 32, false, &Fetched::Fails, nullptr));
    }
    // A 1920-pixel row: bands of a few dozen rows, never the whole of a tall
    // frame, never more rows than the frame.
    EXPECT_GE(cli::FrameFilter::BandRowsFor(1920, 1080), 8u);
    EXPECT_LT(cli::FrameFilter::BandRowsFor(1920, 1080), 100u);
    EXPECT_EQ(cli::FrameFilter::BandRowsFor(1920, 3), 3u);
    // A row of 2^20 pixels takes 4 MiB, and the band still gets 8 rows. This lower bound yields
    // just to the frame's own height, as the 3-row frame above shows.
    EXPECT_EQ(cli::FrameFilter::BandRowsFor(1 << 20, 1000), 8u);
}

TEST(OutputFile, ReplacesOnlyOnCommitAndLeavesNoTemporary) {
    ScratchDir dir;
    const std::string target = dir.File("out.bin");
    WriteFile(target, {1, 2, 3});
    // An unusual mode for a new file: with a umask of 022 one would get 0644. Finding 0640 after
    // the commit therefore shows that the mode was carried over.
    chmod(target.c_str(), 0640);
    {
        cli::OutputFile out;
        std::string error;
        ASSERT_TRUE(out.Open(target, &error)) << error;
        // The bytes go to the temporary file; the target keeps its old content until Commit.
        std::fputs("new", out.file());
        EXPECT_EQ(dir.Entries().size(), 2u);  // the target and one temporary
        out.Abandon();
    }
    EXPECT_EQ(ReadFile(target), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"out.bin"});
    {
        cli::OutputFile out;
        std::string error;
        ASSERT_TRUE(out.Open(target, &error)) << error;
        std::fputs("new", out.file());
    }  // destroyed without Commit: abandoned
    EXPECT_EQ(ReadFile(target), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"out.bin"});
    {
        cli::OutputFile out;
        std::string error;
        ASSERT_TRUE(out.Open(target, &error)) << error;
        std::fputs("new", out.file());
        // Commit runs inside the block and the checks follow after it, so they also show that the
        // destructor does not undo a committed file.
        ASSERT_TRUE(out.Commit(&error)) << error;
    }
    EXPECT_EQ(ReadFile(target), (std::vector<uint8_t>{'n', 'e', 'w'}));
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"out.bin"});
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    // Masks off the file type, which stat returns in the same field as the permission bits.
    EXPECT_EQ(st.st_mode & 0777, 0640u);  // the replaced file's mode

    // Through a symbolic link the linked file is replaced and the link stays.
    const std::string link = dir.File("link.bin");
    // The link's target is relative and is resolved from the link's folder, so it names the
    // out.bin next to it.
    ASSERT_EQ(symlink("out.bin", link.c_str()), 0);
    {
        cli::OutputFile out;
        std::string error;
        ASSERT_TRUE(out.Open(link, &error)) << error;
        std::fputs("via", out.file());
        ASSERT_TRUE(out.Commit(&error)) << error;
    }
    struct stat lst;
    ASSERT_EQ(lstat(link.c_str(), &lst), 0);
    // lstat looks at the link itself. Renaming the temporary onto the link's own name would have
    // left a regular file here and the old content in out.bin.
    EXPECT_TRUE(S_ISLNK(lst.st_mode));
    EXPECT_EQ(ReadFile(target), (std::vector<uint8_t>{'v', 'i', 'a'}));

    // A dangling link: the file it names is made, as a shell's > makes it,
    // and the link stays; where that file cannot be made, nothing changes.
    ASSERT_EQ(mkdir(dir.File("sub").c_str(), 0755), 0);
    // The umask can be read only by setting it, so it is set to 0 and put back at once; new files
    // below are expected to follow it.
    const mode_t mask = umask(0);
    umask(mask);
    struct LinkCase {
        std::vector<std::pair<std::string, std::string>> links;  // name, what it points to
        std::string made;                                        // the file written, empty when Open fails
        std::string error;                                       // a part of the error when it fails
    } linkCases[] = {
        {{{"dangling", "sub/new.bin"}}, "sub/new.bin", ""},
        {{{"absolute", dir.File("sub/absolute.bin")}}, "sub/absolute.bin", ""},
        // Relative to the folder the link is in, not to the working folder.
        {{{"sub/inner", "inner.bin"}}, "sub/inner.bin", ""},
        // A link to a dangling link.
        {{{"chain", "chain2"}, {"chain2", "sub/chained.bin"}}, "sub/chained.bin", ""},
        {{{"nowhere", "missing/new.bin"}}, "", "nowhere: cannot create: " + std::string(std::strerror(ENOENT))},
        {{{"loop", "loop"}}, "", "loop: cannot create: " + std::string(std::strerror(ELOOP))},
    };
    // The cases share one folder, so the files and links of earlier ones stay around; the names
    // differ, which keeps the cases apart.
    for (const LinkCase& c : linkCases) {
        for (const auto& link : c.links) ASSERT_EQ(symlink(link.second.c_str(), dir.File(link.first).c_str()), 0);
        // Taken after the links are made, so the later comparison shows just what a failed Open
        // leaves behind.
        const std::vector<std::string> before = dir.Entries();
        // The first link is the one opened. In the chain case it leads through chain2 to the file,
        // so both links have to be followed.
        const std::string name = dir.File(c.links[0].first);
        cli::OutputFile out;
        std::string error;
        const bool opened = out.Open(name, &error);
        EXPECT_EQ(opened, c.error.empty()) << name << ": " << error;
        if (opened) {
            std::fputs("made", out.file());
            ASSERT_TRUE(out.Commit(&error)) << error;
            EXPECT_EQ(ReadFile(dir.File(c.made)), (std::vector<uint8_t>{'m', 'a', 'd', 'e'})) << name;
            ASSERT_EQ(stat(dir.File(c.made).c_str(), &st), 0);
            // There was no earlier file whose mode could be kept, so the new one gets 0666 less
            // the umask, 0644 for a umask of 022.
            EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask) << name;
        } else {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            EXPECT_EQ(dir.Entries(), before) << name;
        }
        for (const auto& link : c.links) {
            // Runs after success and failure alike, and for each link of a chain, so none of them
            // may have been replaced by the written file.
            ASSERT_EQ(lstat(dir.File(link.first).c_str(), &lst), 0);
            EXPECT_TRUE(S_ISLNK(lst.st_mode)) << link.first << " is no longer a link";
        }
    }

    // A device is written directly and never replaced.
    {
        cli::OutputFile out;
        std::string error;
        ASSERT_TRUE(out.Open("/dev/null", &error)) << error;
        std::fputs("x", out.file());
        ASSERT_TRUE(out.Commit(&error)) << error;
    }
    struct stat devnull;
    ASSERT_EQ(stat("/dev/null", &devnull), 0);
    // Replacing the name by a rename would have turned the device into a regular file.
    EXPECT_TRUE(S_ISCHR(devnull.st_mode));
}

// Every name the folder takes works as a target, the longest ones too (the
// temporary's name is kept as short as the folder needs); a name too long
// for the folder is refused with nothing made.
TEST(OutputFile, NamesAsLongAsTheFolderTakes) {
    ScratchDir dir;
    const long longest = pathconf(dir.path().c_str(), _PC_NAME_MAX);
    // Also catches the -1 that pathconf returns when it has no limit to give, and keeps the
    // subtractions below from going under zero.
    ASSERT_GT(longest, 8);
    std::string accented;  // two-byte characters, one byte short of the longest name
    while (accented.size() + 2 < size_t(longest)) accented += "\xC3\xA9";
    // The lengths sit at and just below the limit, where a temporary name made by adding
    // characters to the target's would no longer fit. With a limit of 255 the accented name has
    // 127 two-byte characters and one d, again 255 bytes, and shortening it by bytes could split a
    // character.
    const std::string names[] = {std::string(size_t(longest) - 8, 'a'), std::string(size_t(longest) - 7, 'b'),
                                 std::string(size_t(longest), 'c'), accented + "d"};
    for (const std::string& name : names) {
        cli::OutputFile out;
        std::string error;
        ASSERT_TRUE(out.Open(dir.File(name), &error)) << name.size() << " bytes: " << error;
        std::fputs("long", out.file());
        ASSERT_TRUE(out.Commit(&error)) << name.size() << " bytes: " << error;
        EXPECT_EQ(ReadFile(dir.File(name)), (std::vector<uint8_t>{'l', 'o', 'n', 'g'}));
        EXPECT_EQ(dir.Entries(), std::vector<std::string>{name});
        // Clears the folder for the next name, since each round expects its own file to be the
        // only entry.
        unlink(dir.File(name).c_str());
    }
    cli::OutputFile out;
    std::string error;
    // One byte past the limit: Open itself has to refuse it with the system's own reason, not a
    // later Commit.
    EXPECT_FALSE(out.Open(dir.File(std::string(size_t(longest) + 1, 'e')), &error));
    EXPECT_NE(error.find(std::strerror(ENAMETOOLONG)), std::string::npos) << error;
    EXPECT_TRUE(dir.Entries().empty());
}

}  // namespace

// --estimate's details: the shared and colour parts and the tiles always; a
// line on few tiles and one on texture set aside exactly when they apply.
TEST(EstimateDetails, SayWhenTheFrameGaveLittleToGoOn) {
    // The last two numbers of each estimate are the tiles used and the tiles sampled. Fifteen
    // tiles count as few although all 15 were used, and 25 of 104 do because a quarter would be
    // 26. The number before them decides the texture line: 0.1 gives none, 0.5 and 1.0 do.
    const struct {
        const char* name;
        NoiseEstimate estimate;
        bool few, texture;
    } cases[] = {
        {"plenty, no texture", {6.0f, 3.5f, 4.9f, 0.1f, 100, 104}, false, false},
        {"15 tiles", {6.0f, 3.5f, 4.9f, 0.1f, 15, 15}, true, false},
        {"under a quarter of the tiles", {6.0f, 3.5f, 4.9f, 0.1f, 25, 104}, true, false},
        {"half set aside", {1.0f, 0.0f, 1.0f, 0.5f, 100, 104}, false, true},
        {"all of it, few tiles", {0.0f, 0.0f, 0.0f, 1.0f, 1, 1}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        noise_reducer::cli::AutoThresholds a;
        a.estimate = c.estimate;
        a.frames = a.measured = 1;
        // Rounded to one decimal, as the level is when it is shown.
        a.sigma = ShownNoiseLevel(c.estimate.sigma);
        const std::string text = noise_reducer::cli::EstimateDetailsLine(a);
        EXPECT_EQ(text.find("of it, the same in R, G and B"), 0u) << text;
        EXPECT_NE(text.find(std::to_string(c.estimate.tilesUsed) + " of " + std::to_string(c.estimate.tilesSampled) +
                            " tiles measured"),
                  std::string::npos)
            << text;
        // The leading line break demands that the remark begins a line of its own. Comparing with
        // the flag checks both directions: the line is there when it applies and absent when it
        // does not.
        EXPECT_EQ(text.find("\nlittle to go on: ") != std::string::npos, c.few) << text;
        EXPECT_EQ(text.find("\ntexture: ") != std::string::npos, c.texture) << text;
    }
}
