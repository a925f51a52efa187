// SPDX-License-Identifier: GPL-2.0-or-later
// The tool as a user runs it: PNG and raw streams end to end against the
// portable core, one table of bad inputs with their exit statuses and the
// promise that nothing is lost, thread counts, bottom-up order, CPU levels.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/frame_limits.h"
#include "cli/image.h"
#include "cli/png_io.h"
#include "core/cpu_level.h"
#include "settings/noise_rule.h"
#include "tests/cli/test_support.h"
#include "tests/support/noisy_frame.h"

using namespace noise_reducer;

namespace {

using namespace clitest;

std::vector<uint8_t> Concat(const std::vector<std::vector<uint8_t>>& parts) {
    std::vector<uint8_t> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// An RGBA or RGB PNG of the frame (alpha dropped for RGB).
std::vector<uint8_t> FramePng(const std::vector<uint8_t>& bgra, uint32_t w, uint32_t h, bool alpha) {
    PngPicture picture;
    picture.width = w;
    picture.height = h;
    picture.colorType = alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB;
    for (size_t i = 0; i < bgra.size(); i += 4) {
        picture.rows.insert(picture.rows.end(), {bgra[i + 2], bgra[i + 1], bgra[i]});
        if (alpha) picture.rows.push_back(bgra[i + 3]);
    }
    return EncodePng(picture);
}

cli::Image DecodeFile(const std::string& path, cli::PngFacts* facts) {
    const std::vector<uint8_t> bytes = ReadFile(path);
    cli::Image image;
    std::string error;
    EXPECT_TRUE(
        cli::ReadPngFromMemory(bytes.data(), bytes.size(), path, cli::kDefaultMaxFrameBytes, &image, facts, &error))
        << error;
    return image;
}

std::vector<uint8_t> Opaque(std::vector<uint8_t> frame) {
    for (size_t i = 3; i < frame.size(); i += 4) frame[i] = 255;
    return frame;
}

TEST(Tool, FiltersPngsAsTheCoreDoes) {
    ScratchDir dir;
    const uint32_t w = 41, h = 29;
    for (bool alpha : {false, true}) {
        const std::vector<uint8_t> frame = alpha ? PatchFrame(w, h, 3) : Opaque(PatchFrame(w, h, 3));
        WriteFile(dir.File("in.png"), FramePng(frame, w, h, alpha));
        for (const std::vector<std::string>& thresholds :
             {std::vector<std::string>{}, {"--low", "5", "--high", "60"}, {"--config", "Config(300, -1)"}}) {
            std::vector<std::string> args(thresholds);
            args.insert(args.end(), {dir.File("in.png"), dir.File("out.png")});
            const RunResult run = RunTool(args);
            ASSERT_EQ(run.status, 0) << run.stderrText;
            EXPECT_EQ(run.stderrText, "");
            const uint8_t low = thresholds.empty() ? 16 : thresholds.size() == 2 ? 44 : 5;
            const uint8_t high = thresholds.empty() ? 32 : thresholds.size() == 2 ? 255 : 60;
            cli::PngFacts facts;
            const cli::Image out = DecodeFile(dir.File("out.png"), &facts);
            EXPECT_EQ(facts.colorType, alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB);
            const std::vector<uint8_t> want = ExpectedFrame(frame, w, h, low, high, false);
            EXPECT_EQ(out.pixels, want) << "alpha " << alpha << " thresholds " << int(low) << "/" << int(high);
            EXPECT_NE(want, frame);  // the filter changed something
        }
    }
    // Standard input to standard output, 16-bit input with its note.
    PngPicture picture;
    picture.width = 20;
    picture.height = 10;
    picture.colorType = PNG_COLOR_TYPE_RGB;
    picture.bitDepth = 16;
    std::vector<uint8_t> frame(20 * 10 * 4);
    const std::vector<uint8_t> samples = RandomBytes(20 * 10 * 3, 4);
    for (size_t i = 0; i < samples.size(); ++i) {
        picture.rows.insert(picture.rows.end(), {samples[i], samples[i]});
        frame[(i / 3) * 4 + 2 - i % 3] = samples[i];
    }
    frame = Opaque(frame);
    WriteFile(dir.File("deep.png"), EncodePng(picture));
    RunSetup setup;
    setup.stdinPath = dir.File("deep.png");
    setup.stdoutPath = dir.File("deep-out.png");
    RunResult run = RunTool({"-", "-"}, setup);
    ASSERT_EQ(run.status, 0) << run.stderrText;
    EXPECT_EQ(run.stderrText,
              "noise-reducer: note: stdin: 16 bits per channel reduced to 8 for filtering and output\n");
    cli::PngFacts facts;
    EXPECT_EQ(DecodeFile(dir.File("deep-out.png"), &facts).pixels, ExpectedFrame(frame, 20, 10, 16, 32, false));
    EXPECT_EQ(facts.bitDepth, 8);
    run = RunTool({"--quiet", "-", "-"}, setup);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.stderrText, "");
}

// The PNG with an iCCP chunk holding `profile` (deflated as it is, or cut
// short) put in after its header.
std::vector<uint8_t> WithIccChunk(const std::vector<uint8_t>& png, const std::vector<uint8_t>& profile, bool cut) {
    std::vector<uint8_t> data = {'t', 'e', 's', 't', 0, 0};
    std::vector<uint8_t> deflated(compressBound(uLong(profile.size())));
    uLongf length = uLongf(deflated.size());
    if (compress(deflated.data(), &length, profile.data(), uLong(profile.size())) != Z_OK) std::abort();
    deflated.resize(cut ? length / 2 : length);
    data.insert(data.end(), deflated.begin(), deflated.end());
    std::vector<uint8_t> chunk;
    for (int k = 0; k < 4; ++k) chunk.push_back(uint8_t(data.size() >> (24 - 8 * k)));
    chunk.insert(chunk.end(), {'i', 'C', 'C', 'P'});
    chunk.insert(chunk.end(), data.begin(), data.end());
    const uLong crc = crc32(0L, chunk.data() + 4, uInt(chunk.size() - 4));
    for (int k = 0; k < 4; ++k) chunk.push_back(uint8_t(crc >> (24 - 8 * k)));
    std::vector<uint8_t> out(png);
    out.insert(out.begin() + 33, chunk.begin(), chunk.end());  // after the signature and IHDR
    return out;
}

// An ICC profile that does not reach the output is named in a note: one
// libpng finds inconsistent, and a grey picture's, which cannot describe
// the RGB output. A profile that is kept goes without a word.
TEST(Tool, SaysWhenAnIccProfileIsLeftOut) {
    ScratchDir dir;
    PngPicture rgb;
    rgb.width = 6;
    rgb.height = 4;
    rgb.colorType = PNG_COLOR_TYPE_RGB;
    rgb.rows = RandomBytes(6 * 4 * 3, 21);
    PngPicture grey = rgb;
    grey.colorType = PNG_COLOR_TYPE_GRAY;
    grey.rows.resize(6 * 4);
    grey.icc = SampleIccProfile("GRAY");
    PngPicture kept = rgb;
    kept.icc = SampleIccProfile("RGB ");
    struct Case {
        const char* name;
        std::vector<uint8_t> png;
        std::string note;  // the whole of stderr
    } cases[] = {
        {"grey-profile.png", WithIccChunk(EncodePng(rgb), SampleIccProfile("GRAY"), false),
         "noise-reducer: note: stdin: its ICC profile is left out of the output: profile 'test': 'GRAY': "
         "Gray color space not permitted on RGB PNG\n"},
        {"cut-profile.png", WithIccChunk(EncodePng(rgb), SampleIccProfile("RGB "), true),
         "noise-reducer: note: stdin: its ICC profile is left out of the output: "},
        {"grey.png", EncodePng(grey),
         "noise-reducer: note: stdin: its ICC profile is left out of the output: it is a grey picture's, and the "
         "output is RGB\n"},
        {"kept.png", EncodePng(kept), ""},
    };
    for (const Case& c : cases) {
        WriteFile(dir.File(c.name), c.png);
        RunSetup setup;
        setup.stdinPath = dir.File(c.name);
        RunResult run = RunTool({"-", dir.File("out.png")}, setup);
        ASSERT_EQ(run.status, 0) << c.name << ": " << run.stderrText;
        if (c.note.empty()) {
            EXPECT_EQ(run.stderrText, "") << c.name;
        } else {
            EXPECT_EQ(run.stderrText.compare(0, c.note.size(), c.note), 0) << c.name << ": " << run.stderrText;
            EXPECT_EQ(run.stderrText.find('\n'), run.stderrText.size() - 1) << c.name << ": " << run.stderrText;
        }
        cli::PngFacts facts;
        EXPECT_EQ(DecodeFile(dir.File("out.png"), &facts).colour.iccProfile.empty(), !c.note.empty()) << c.name;
        run = RunTool({"--quiet", "-", dir.File("out.png")}, setup);
        EXPECT_EQ(run.status, 0) << c.name;
        EXPECT_EQ(run.stderrText, "") << c.name;
    }
}

TEST(Tool, FiltersRawStreamsFrameByFrame) {
    ScratchDir dir;
    const uint32_t w = 23, h = 17;
    std::vector<std::vector<uint8_t>> in, want;
    for (uint32_t i = 0; i < 4; ++i) {
        in.push_back(PatchFrame(w, h, 10 + i));
        want.push_back(ExpectedFrame(in.back(), w, h, 16, 32, false));
    }
    WriteFile(dir.File("in.raw"), Concat(in));
    RunSetup setup;
    setup.stdinPath = dir.File("in.raw");
    setup.stdoutPath = dir.File("out.raw");
    RunResult run = RunTool({"--size", "23x17", "-", "-"}, setup);
    ASSERT_EQ(run.status, 0) << run.stderrText;
    EXPECT_EQ(run.stderrText, "");  // no progress when stderr is not a terminal
    EXPECT_EQ(ReadFile(dir.File("out.raw")), Concat(want));
    // File to file gives the same bytes; an empty input gives an empty output.
    run = RunTool({"--size", "23x17", dir.File("in.raw"), dir.File("out2.raw")});
    ASSERT_EQ(run.status, 0) << run.stderrText;
    EXPECT_EQ(ReadFile(dir.File("out2.raw")), Concat(want));
    WriteFile(dir.File("empty.raw"), {});
    run = RunTool({"--size", "23x17", dir.File("empty.raw"), dir.File("out3.raw")});
    EXPECT_EQ(run.status, 0) << run.stderrText;
    EXPECT_TRUE(FileExists(dir.File("out3.raw")));
    EXPECT_TRUE(ReadFile(dir.File("out3.raw")).empty());
}

TEST(Tool, ShowsProgressOnlyOnATerminal) {
    ScratchDir dir;
    std::vector<std::vector<uint8_t>> frames(5, PatchFrame(16, 16, 2));
    WriteFile(dir.File("in.raw"), Concat(frames));
    RunSetup terminal;
    terminal.stderrTerminal = true;
    const std::vector<std::string> args = {"--size", "16x16", dir.File("in.raw"), dir.File("out.raw")};
    RunResult run = RunTool(args, terminal);
    EXPECT_EQ(run.status, 0) << run.stderrText;
    // The line is redrawn in place and ends with the final count.
    EXPECT_EQ(run.stderrText.find("\rnoise-reducer: "), 0u) << run.stderrText;
    EXPECT_NE(run.stderrText.find("5 frames, "), std::string::npos) << run.stderrText;
    EXPECT_NE(run.stderrText.find(" frames/s"), std::string::npos) << run.stderrText;
    std::vector<std::string> quiet = {"--quiet"};
    quiet.insert(quiet.end(), args.begin(), args.end());
    run = RunTool(quiet, terminal);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.stderrText, "");
    // PNG runs have no progress line.
    WriteFile(dir.File("in.png"), FramePng(frames[0], 16, 16, false));
    run = RunTool({dir.File("in.png"), dir.File("out.png")}, terminal);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.stderrText, "");
}

TEST(Tool, EveryThreadCountGivesTheSameBytes) {
    ScratchDir dir;
    // Raw: more frames than workers times slots, so slots are reused.
    const uint32_t w = 31, h = 19;
    std::vector<std::vector<uint8_t>> in, want;
    for (uint32_t i = 0; i < 37; ++i) {
        in.push_back(PatchFrame(w, h, 100 + i));
        want.push_back(ExpectedFrame(in.back(), w, h, 16, 32, false));
    }
    WriteFile(dir.File("in.raw"), Concat(in));
    // PNG: tall enough for several bands.
    const uint32_t pw = 37, ph = 203;
    const std::vector<uint8_t> picture = PatchFrame(pw, ph, 7);
    WriteFile(dir.File("in.png"), FramePng(picture, pw, ph, true));
    const std::vector<uint8_t> pictureWant = ExpectedFrame(picture, pw, ph, 16, 32, false);
    for (const char* threads : {"1", "2", "3", "5", "16"}) {
        RunResult run = RunTool({"--threads", threads, "--size", "31x19", dir.File("in.raw"), dir.File("out.raw")});
        ASSERT_EQ(run.status, 0) << run.stderrText;
        EXPECT_EQ(ReadFile(dir.File("out.raw")), Concat(want)) << "--threads " << threads;
        run = RunTool({"--threads", threads, dir.File("in.png"), dir.File("out.png")});
        ASSERT_EQ(run.status, 0) << run.stderrText;
        cli::PngFacts facts;
        EXPECT_EQ(DecodeFile(dir.File("out.png"), &facts).pixels, pictureWant) << "--threads " << threads;
    }
}

TEST(Tool, BottomUpIsFlipFilterFlip) {
    ScratchDir dir;
    const uint32_t w = 19, h = 23;
    const std::vector<uint8_t> frame = PatchFrame(w, h, 77);
    WriteFile(dir.File("in.raw"), frame);
    WriteFile(dir.File("in.png"), FramePng(frame, w, h, true));
    const std::vector<uint8_t> topDown = ExpectedFrame(frame, w, h, 16, 32, false);
    const std::vector<uint8_t> bottomUp = ExpectedFrame(frame, w, h, 16, 32, true);
    ASSERT_NE(topDown, bottomUp);  // the filter is not mirror-symmetric
    for (const char* threads : {"1", "4"}) {
        RunResult run =
            RunTool({"--bottom-up", "--threads", threads, "--size", "19x23", dir.File("in.raw"), dir.File("out.raw")});
        ASSERT_EQ(run.status, 0) << run.stderrText;
        EXPECT_EQ(ReadFile(dir.File("out.raw")), bottomUp);
        run = RunTool({"--bottom-up", "--threads", threads, dir.File("in.png"), dir.File("out.png")});
        ASSERT_EQ(run.status, 0) << run.stderrText;
        cli::PngFacts facts;
        EXPECT_EQ(DecodeFile(dir.File("out.png"), &facts).pixels, bottomUp);
    }
}

// Bad input: the exit status, one line on stderr naming what is wrong, an
// existing output left as it was, no temporary file left behind.
TEST(Tool, BadInputsFailCleanlyAndLoseNothing) {
    ScratchDir dir;
    const uint32_t w = 4, h = 2;  // 32-byte frames
    const std::vector<uint8_t> frame = PatchFrame(w, h, 1);
    const std::vector<uint8_t> png = FramePng(frame, w, h, true);
    std::vector<uint8_t> corrupt(png);
    corrupt[png.size() - 20] ^= 0xFF;  // inside the image data or its CRC
    WriteFile(dir.File("good.png"), png);
    WriteFile(dir.File("truncated.png"), std::vector<uint8_t>(png.begin(), png.begin() + png.size() / 2));
    WriteFile(dir.File("corrupt.png"), corrupt);
    WriteFile(dir.File("text.png"), {'h', 'e', 'l', 'l', 'o'});
    WriteFile(dir.File("empty.png"), {});
    WriteFile(dir.File("short.raw"), Concat({frame, frame, std::vector<uint8_t>(frame.begin(), frame.begin() + 5)}));
    {
        // An IHDR claiming 100000 x 100000 pixels, with a valid CRC.
        std::vector<uint8_t> huge(png.begin(), png.begin() + 33);
        for (int i : {16, 20}) {
            huge[i] = 0x00, huge[i + 1] = 0x01, huge[i + 2] = 0x86, huge[i + 3] = 0xA0;
        }
        uint32_t crc = 0xFFFFFFFFu;
        for (size_t i = 12; i < 29; ++i) {
            crc ^= huge[i];
            for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
        }
        crc = ~crc;
        for (int k = 0; k < 4; ++k) huge[29 + k] = uint8_t(crc >> (24 - 8 * k));
        WriteFile(dir.File("huge.png"), huge);
    }
    const std::string out = dir.File("out.png");
    const std::vector<uint8_t> before = {'k', 'e', 'e', 'p'};

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;  // a part of the one line on stderr
    } cases[] = {
        {{"--bogus", "good.png", "out.png"}, 2, "unknown option '--bogus'"},
        {{"--low", "256", "good.png", "out.png"}, 2, "'256' for --low"},
        {{"--high", "x", "good.png", "out.png"}, 2, "'x' for --high"},
        {{"--size", "0x0", "good.png", "out.png"}, 2, "'0x0' for --size"},
        {{"--size", "16x", "good.png", "out.png"}, 2, "'16x' for --size"},
        {{"--size", "4294967296x16", "good.png", "out.png"}, 2, "'4294967296x16' for --size"},
        {{"--config", "Config(1; 2)", "good.png", "out.png"}, 2, "for --config"},
        {{"--size", "100000x100000", "short.raw", "out.png"},
         2,
         "--size 100000x100000: a 100000x100000 frame needs 40000000000 bytes, more than the limit"},
        {{"--size", "4294967295x4294967295", "short.raw", "out.png"}, 2, "too wide"},
        {{"missing.png", "out.png"}, 1, "missing.png: cannot open: No such file or directory"},
        {{"text.png", "out.png"}, 1, "text.png: not a PNG file"},
        {{"empty.png", "out.png"}, 1, "empty.png: not a PNG file (the input is empty)"},
        {{"truncated.png", "out.png"}, 1, "truncated.png: truncated PNG file"},
        {{"corrupt.png", "out.png"}, 1, "corrupt.png: corrupt PNG file"},
        {{"huge.png", "out.png"}, 1, "huge.png: a 100000x100000 frame needs 40000000000 bytes, more than the limit"},
        {{"--size", "4x2", "short.raw", "out.png"},
         1,
         "short.raw: the stream ends inside frame 3 after 5 of its 32 bytes (the 2 complete frames before it were "
         "filtered)"},
        {{"--size", "4x2", "--threads", "3", "short.raw", "out.png"}, 1, "ends inside frame 3 after 5 of its 32"},
        {{"good.png", "no-such-folder/out.png"}, 1, "no-such-folder/out.png: cannot create: No such file"},
        {{"good.png", "."}, 1, ": cannot write: is a directory"},
    };
    for (const Case& c : cases) {
        // The last two arguments are INPUT and OUTPUT, inside the folder.
        std::vector<std::string> args(c.args);
        for (size_t i = args.size() - 2; i < args.size(); ++i)
            args[i] = args[i] == "." ? dir.path() : dir.File(args[i]);
        WriteFile(out, before);
        const std::vector<std::string> entriesBefore = dir.Entries();
        const RunResult run = RunTool(args);
        const std::string what = c.args[0] + " " + c.args[1];
        EXPECT_EQ(run.status, c.status) << what << ": " << run.stderrText;
        EXPECT_EQ(run.stderrText.find("noise-reducer: "), 0u) << what << ": " << run.stderrText;
        EXPECT_NE(run.stderrText.find(c.message), std::string::npos) << what << ": " << run.stderrText;
        EXPECT_EQ(run.stderrText.find('\n'), run.stderrText.size() - 1) << what << ": one line: " << run.stderrText;
        EXPECT_EQ(ReadFile(out), before) << what;
        EXPECT_EQ(dir.Entries(), entriesBefore) << what << ": a file was left or removed";
    }
}

TEST(Tool, StreamOutputKeepsTheFramesBeforeAnError) {
    ScratchDir dir;
    const uint32_t w = 4, h = 2;
    const std::vector<uint8_t> a = PatchFrame(w, h, 1), b = PatchFrame(w, h, 2);
    WriteFile(dir.File("short.raw"), Concat({a, b, std::vector<uint8_t>(5, 9)}));
    const std::vector<uint8_t> want =
        Concat({ExpectedFrame(a, w, h, 16, 32, false), ExpectedFrame(b, w, h, 16, 32, false)});
    for (const char* threads : {"1", "4"}) {
        RunSetup setup;
        setup.stdinPath = dir.File("short.raw");
        setup.stdoutPath = dir.File("out.raw");
        const RunResult run = RunTool({"--threads", threads, "--size", "4x2", "-", "-"}, setup);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.stderrText.find("stdin: the stream ends inside frame 3 after 5 of its 32 bytes"),
                  std::string::npos)
            << run.stderrText;
        EXPECT_EQ(ReadFile(dir.File("out.raw")), want) << "--threads " << threads;
    }
}

// The file-size limit (ulimit -f) is met as a full disk is: one line naming
// the output, status 1, the old file kept, no temporary left; the tool does
// not die of SIGXFSZ.
TEST(Tool, AFullDiskOrTheFileSizeLimitFailsAndKeepsTheOldFile) {
    ScratchDir dir;
    const uint32_t w = 64, h = 64;
    std::vector<std::vector<uint8_t>> frames(8, PatchFrame(w, h, 5));
    WriteFile(dir.File("in.raw"), Concat(frames));
    WriteFile(dir.File("in.png"), FramePng(PatchFrame(w, h, 6), w, h, true));
    const std::vector<uint8_t> before = {'o', 'l', 'd'};
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--size", "64x64", dir.File("in.raw"), dir.File("out")},
          {"--threads", "3", "--size", "64x64", dir.File("in.raw"), dir.File("out")},
          {dir.File("in.png"), dir.File("out")}}) {
        WriteFile(dir.File("out"), before);
        RunSetup setup;
        setup.fileSizeLimit = 4000;  // writes past 4000 bytes fail with EFBIG
        const RunResult run = RunTool(args, setup);
        EXPECT_EQ(run.status, 1) << run.stderrText;
        EXPECT_NE(run.stderrText.find(dir.File("out") + ": cannot write"), std::string::npos) << run.stderrText;
        EXPECT_NE(run.stderrText.find(std::strerror(EFBIG)), std::string::npos) << run.stderrText;
        EXPECT_EQ(run.stderrText.find('\n'), run.stderrText.size() - 1) << "one line: " << run.stderrText;
        EXPECT_EQ(ReadFile(dir.File("out")), before);
        EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"in.png", "in.raw", "out"}));
    }
    // Standard output into a file under the limit: the frames that fit are
    // there, then one line.
    for (const char* threads : {"1", "3"}) {
        RunSetup setup;
        setup.fileSizeLimit = 3 * 64 * 64 * 4;
        setup.stdinPath = dir.File("in.raw");
        setup.stdoutPath = dir.File("piped");
        const RunResult run = RunTool({"--threads", threads, "--size", "64x64", "-", "-"}, setup);
        EXPECT_EQ(run.status, 1) << run.stderrText;
        EXPECT_EQ(run.stderrText,
                  std::string("noise-reducer: stdout: cannot write frame 4: ") + std::strerror(EFBIG) + "\n");
        EXPECT_EQ(ReadFile(dir.File("piped")).size(), size_t(setup.fileSizeLimit));
    }
    // Standard output on a full device, where the system has one (Linux).
    if (!FileExists("/dev/full")) return;
    RunSetup setup;
    setup.stdinPath = dir.File("in.raw");
    setup.stdoutPath = "/dev/full";
    const RunResult run = RunTool({"--size", "64x64", "-", "-"}, setup);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.stderrText.find("stdout: cannot write frame 1: No space left on device"), std::string::npos)
        << run.stderrText;
}

// Standard output appended to the input file (`tool in - >> in`) would be
// read back as input without end: refused before anything is read, the
// file left as it was. Naming the input as OUTPUT replaces it as usual.
TEST(Tool, RefusesToReadItsOwnOutput) {
    ScratchDir dir;
    const uint32_t w = 8, h = 8;
    const std::vector<uint8_t> a = PatchFrame(w, h, 1), b = PatchFrame(w, h, 2), stream = Concat({a, b});
    const std::string in = dir.File("in.raw");
    struct Case {
        std::vector<std::string> args;
        bool fromStdin;
        std::string name;  // as the message names the input
    } cases[] = {
        {{"--threads", "1", "--size", "8x8", in, "-"}, false, in},
        {{"--threads", "4", "--size", "8x8", in, "-"}, false, in},
        {{"--threads", "4", "--size", "8x8", "-", "-"}, true, "stdin"},
    };
    for (const Case& c : cases) {
        WriteFile(in, stream);
        RunSetup setup;
        setup.stdoutPath = in;
        setup.stdoutAppends = true;
        if (c.fromStdin) setup.stdinPath = in;
        setup.fileSizeLimit = 64 * stream.size();  // bounds the run should it read its own output
        const RunResult run = RunTool(c.args, setup);
        EXPECT_EQ(run.status, 1) << c.args[1] << ": " << run.stderrText;
        EXPECT_EQ(run.stderrText, "noise-reducer: " + c.name + ": input file is output file\n");
        EXPECT_EQ(ReadFile(in), stream) << c.args[1] << " " << c.args[4];
    }
    WriteFile(in, stream);
    const RunResult run = RunTool({"--size", "8x8", in, in});
    ASSERT_EQ(run.status, 0) << run.stderrText;
    EXPECT_EQ(ReadFile(in), Concat({ExpectedFrame(a, w, h, 16, 32, false), ExpectedFrame(b, w, h, 16, 32, false)}));
}

// What goes to standard output alone (--help, --version, --estimate) fails
// when it cannot be written, as the frames do.
TEST(Tool, ReportsOnAnUnwritableStdoutFail) {
    if (!FileExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    ScratchDir dir;
    WriteFile(dir.File("in.raw"), PatchFrame(16, 16, 4));
    WriteFile(dir.File("in.png"), FramePng(PatchFrame(16, 16, 4), 16, 16, true));
    RunSetup setup;
    setup.stdoutPath = "/dev/full";
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"},
                                                 {"--version"},
                                                 {"--estimate", dir.File("in.png")},
                                                 {"--estimate", "--size", "16x16", dir.File("in.raw")}}) {
        const RunResult run = RunTool(args, setup);
        EXPECT_EQ(run.status, 1) << args[0];
        EXPECT_EQ(run.stderrText, std::string("noise-reducer: stdout: cannot write: ") + std::strerror(ENOSPC) + "\n");
    }
}

// A signal that ends the tool ends it with that signal, after removing the
// temporary file; a signal ignored when the tool starts (nohup) stays
// ignored, and the run goes on to its end.
TEST(Tool, AnInterruptedRunLeavesNoTemporary) {
    ScratchDir dir;
    const std::string fifo = dir.File("frames");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    WriteFile(dir.File("out.raw"), {'o', 'l', 'd'});
    const std::vector<std::string> quiet = dir.Entries();
    const std::vector<uint8_t> frame = PatchFrame(8, 8, 3);
    struct Case {
        int signal;
        bool ignoredAtStart;
    };
    std::vector<Case> cases;
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU}) {
        cases.push_back({signal, false});
    }
#if defined(SIGPWR)
    cases.push_back({SIGPWR, false});
#endif
#if defined(SIGRTMIN) && !defined(NOISE_REDUCER_TOOL_LAUNCHER)
    // (An emulator keeps some of the host's real-time signals for itself
    // and cannot pass them all on.)
    cases.push_back({SIGRTMIN, false});
    cases.push_back({SIGRTMAX, false});
#endif
    cases.push_back({SIGHUP, true});
    for (const Case& c : cases) {
        const std::string what = std::string(strsignal(c.signal)) + (c.ignoredAtStart ? ", ignored at the start" : "");
        RunSetup setup;
        if (c.ignoredAtStart) setup.ignoredSignals = {c.signal};
        const RunningTool tool = StartTool({"--size", "8x8", fifo, dir.File("out.raw")}, setup);
        // Opened without blocking, so that a tool that never reads cannot
        // hang the test: ENXIO until the tool has opened its end.
        int feed = -1;
        for (int i = 0; i < 1000 && feed < 0; ++i) {
            feed = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (feed < 0) usleep(10000);
        }
        if (feed < 0) {
            kill(tool.pid, SIGKILL);
            WaitTool(tool);
            FAIL() << what << ": the tool never opened its input";
        }
        fcntl(feed, F_SETFL, fcntl(feed, F_GETFL) & ~O_NONBLOCK);
        ASSERT_EQ(write(feed, frame.data(), frame.size()), ssize_t(frame.size()));
        // Wait (at most 10 s) until the frame sits in the temporary file.
        bool written = false;
        for (int i = 0; i < 1000 && !written; ++i) {
            for (const std::string& name : dir.Entries()) {
                struct stat st;
                if (name[0] == '.' && stat(dir.File(name).c_str(), &st) == 0 && st.st_size == 256) written = true;
            }
            if (!written) usleep(10000);
        }
        EXPECT_TRUE(written) << what;
        kill(tool.pid, c.signal);
        if (c.ignoredAtStart) {
            // Still running: one more frame, then the end of the stream.
            ASSERT_EQ(write(feed, frame.data(), frame.size()), ssize_t(frame.size())) << what;
        }
        close(feed);
        const RunResult run = WaitTool(tool);
        if (c.ignoredAtStart) {
            EXPECT_EQ(run.status, 0) << what << ": " << run.stderrText;
            const std::vector<uint8_t> one = ExpectedFrame(frame, 8, 8, 16, 32, false);
            EXPECT_EQ(ReadFile(dir.File("out.raw")), Concat({one, one})) << what;
            WriteFile(dir.File("out.raw"), {'o', 'l', 'd'});
        } else {
            EXPECT_EQ(run.status, 128 + c.signal) << what << ": " << run.stderrText;
#if defined(NOISE_REDUCER_TOOL_LAUNCHER)
            // The emulator may say itself that a signal ended its program.
            EXPECT_EQ(run.stderrText.find("noise-reducer"), std::string::npos) << what << ": " << run.stderrText;
#else
            EXPECT_EQ(run.stderrText, "") << what;
#endif
        }
        EXPECT_EQ(dir.Entries(), quiet) << what;
        EXPECT_EQ(ReadFile(dir.File("out.raw")), (std::vector<uint8_t>{'o', 'l', 'd'})) << what;
    }
}

TEST(Tool, CpuLevelFromOptionOrEnvironment) {
    ScratchDir dir;
    const uint32_t w = 9, h = 9;
    const std::vector<uint8_t> frame = PatchFrame(w, h, 8);
    WriteFile(dir.File("in.raw"), frame);
    const std::vector<uint8_t> want = ExpectedFrame(frame, w, h, 16, 32, false);
    const std::vector<std::string> raw = {"--size", "9x9", dir.File("in.raw"), dir.File("out.raw")};
    for (int i = 0; i < CpuLevelCount(); ++i) {
        const CpuLevel level = CpuLevel(i);
        const bool supported = int(level) <= int(DetectedCpuLevel());
        std::vector<std::string> args = {"--cpu", CpuLevelName(level)};
        args.insert(args.end(), raw.begin(), raw.end());
        RunSetup viaEnvironment;
        viaEnvironment.environment = {std::string("NOISE_REDUCER_CPU=") + CpuLevelName(level)};
        for (const RunResult& run : {RunTool(args), RunTool(raw, viaEnvironment)}) {
            if (supported) {
                EXPECT_EQ(run.status, 0) << run.stderrText;
                EXPECT_EQ(ReadFile(dir.File("out.raw")), want) << CpuLevelName(level);
            } else {
                EXPECT_EQ(run.status, 2);
                EXPECT_NE(run.stderrText.find("this CPU supports at most"), std::string::npos) << run.stderrText;
            }
        }
    }
    RunSetup bogus;
    bogus.environment = {"NOISE_REDUCER_CPU=fast"};
    RunResult run = RunTool(raw, bogus);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.stderrText.find("NOISE_REDUCER_CPU='fast'"), std::string::npos) << run.stderrText;
    // --cpu wins over the environment; --version names the level in use.
    std::vector<std::string> args = {"--cpu", "portable"};
    args.insert(args.end(), raw.begin(), raw.end());
    run = RunTool(args, bogus);
    EXPECT_EQ(run.status, 0) << run.stderrText;
    RunSetup capture;
    capture.stdoutPath = dir.File("version.txt");
    run = RunTool({"--cpu", "portable", "--version"}, capture);
    EXPECT_EQ(run.status, 0);
    const std::vector<uint8_t> text = ReadFile(dir.File("version.txt"));
    EXPECT_NE(std::string(text.begin(), text.end()).find("kernel: portable"), std::string::npos);
}

using testsupport::NoisyFrame;

// Patches of 24 x 20 pixels; opaque.
const testsupport::NoisePatches kPatches{60.0, 40.0, 24, 20, false};

// "noise σ≈X.X: low L, high H" in a text, or found false.
struct AutoLine {
    bool found = false;
    double sigma = 0;
    int low = -1, high = -1;
};

AutoLine FindAutoLine(const std::string& text) {
    AutoLine a;
    const std::string head = "noise \xCF\x83\xE2\x89\x88";
    const size_t at = text.find(head);
    if (at == std::string::npos) return a;
    char* end = nullptr;
    a.sigma = std::strtod(text.c_str() + at + head.size(), &end);
    a.found = std::sscanf(end, ": low %d, high %d", &a.low, &a.high) == 2;
    return a;
}

std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Runs the tool with `input` fed through a named pipe at the place of
// "{pipe}" in args (a stream that cannot be read twice).
RunResult RunToolOnPipe(const ScratchDir& dir, std::vector<std::string> args, const std::vector<uint8_t>& input,
                        const RunSetup& setup = RunSetup()) {
    const std::string fifo = dir.File("pipe");
    unlink(fifo.c_str());
    if (mkfifo(fifo.c_str(), 0600) != 0) return RunResult{};
    for (std::string& a : args) {
        if (a == "{pipe}") a = fifo;
    }
    const RunningTool tool = StartTool(args, setup);
    int feed = -1;
    for (int i = 0; i < 1000 && feed < 0; ++i) {
        feed = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (feed < 0) usleep(10000);
    }
    if (feed >= 0) {
        fcntl(feed, F_SETFL, fcntl(feed, F_GETFL) & ~O_NONBLOCK);
        // A tool that stops reading early closes the pipe: no SIGPIPE here.
        void (*previous)(int) = std::signal(SIGPIPE, SIG_IGN);
        for (size_t done = 0; done < input.size();) {
            const ssize_t n = write(feed, input.data() + done, input.size() - done);
            if (n <= 0) break;
            done += size_t(n);
        }
        std::signal(SIGPIPE, previous);
        close(feed);
    } else {
        kill(tool.pid, SIGKILL);
    }
    return WaitTool(tool);
}

TEST(Tool, NoiseLevelFiltersWithTheRulesPair) {
    ScratchDir dir;
    const uint32_t w = 40, h = 30;
    const std::vector<uint8_t> frame = NoisyFrame(w, h, 6.0, 1, kPatches);
    WriteFile(dir.File("in.raw"), frame);
    for (const char* level : {"0", "1.5", "6", "24", "64"}) {
        const ThresholdPair pair = ThresholdsForNoise(std::atof(level));
        const RunResult run = RunTool({"--noise", level, "--size", "40x30", dir.File("in.raw"), dir.File("out.raw")});
        ASSERT_EQ(run.status, 0) << run.stderrText;
        EXPECT_EQ(run.stderrText, "");
        EXPECT_EQ(ReadFile(dir.File("out.raw")), ExpectedFrame(frame, w, h, pair.low, pair.high, false))
            << "--noise " << level;
    }
}

// --auto on a PNG: the picture's own estimate, said on stderr unless --quiet,
// and the same pair as --noise with the printed level; --estimate prints the
// same and writes nothing.
TEST(Tool, AutoMeasuresAPictureAndSaysWhatItTook) {
    ScratchDir dir;
    const uint32_t w = 96, h = 80;
    const std::vector<uint8_t> frame = NoisyFrame(w, h, 6.0, 2, kPatches);
    WriteFile(dir.File("in.png"), FramePng(frame, w, h, false));
    RunResult run = RunTool({"--auto", dir.File("in.png"), dir.File("out.png")});
    ASSERT_EQ(run.status, 0) << run.stderrText;
    const AutoLine line = FindAutoLine(run.stderrText);
    ASSERT_TRUE(line.found) << run.stderrText;
    EXPECT_EQ(run.stderrText.find("noise-reducer: noise "), 0u) << run.stderrText;
    EXPECT_EQ(std::count(run.stderrText.begin(), run.stderrText.end(), '\n'), 1) << run.stderrText;
    // 20 tiles, most across the patches' edges: the flattest fifth reads low.
    EXPECT_NEAR(line.sigma, 6.0, 1.2);
    const ThresholdPair pair = ThresholdsForNoise(line.sigma);
    EXPECT_EQ(line.low, pair.low);
    EXPECT_EQ(line.high, pair.high);
    cli::PngFacts facts;
    EXPECT_EQ(DecodeFile(dir.File("out.png"), &facts).pixels, ExpectedFrame(frame, w, h, pair.low, pair.high, false));

    run = RunTool({"--quiet", "--auto", dir.File("in.png"), dir.File("quiet.png")});
    ASSERT_EQ(run.status, 0) << run.stderrText;
    EXPECT_EQ(run.stderrText, "");
    EXPECT_EQ(ReadFile(dir.File("quiet.png")), ReadFile(dir.File("out.png")));

    const std::vector<std::string> before = dir.Entries();
    RunSetup capture;
    capture.stdoutPath = dir.File("estimate.txt");
    run = RunTool({"--estimate", dir.File("in.png")}, capture);
    ASSERT_EQ(run.status, 0) << run.stderrText;
    const std::string text = Text(ReadFile(dir.File("estimate.txt")));
    const AutoLine estimated = FindAutoLine(text);
    EXPECT_EQ(text.find("noise "), 0u) << text;
    EXPECT_EQ(estimated.sigma, line.sigma);
    EXPECT_EQ(estimated.low, line.low);
    EXPECT_EQ(estimated.high, line.high);
    EXPECT_NE(text.find("\nof it, the same in R, G and B "), std::string::npos) << text;
    EXPECT_NE(text.find("20 of 20 tiles measured"), std::string::npos) << text;
    std::vector<std::string> after = dir.Entries();
    after.erase(std::find(after.begin(), after.end(), "estimate.txt"));
    EXPECT_EQ(after, before);
}

// A raw stream's thresholds come from the median of its first three frames
// and hold for the whole stream, whatever comes later; the same bytes and the
// same line from a file, from stdin redirected from the file, from a pipe,
// at every thread count and CPU level.
TEST(Tool, AutoOnARawStreamIsFixedByItsFirstFrames) {
    ScratchDir dir;
    const uint32_t w = 64, h = 48;
    std::vector<std::vector<uint8_t>> frames;
    for (double sigma : {3.0, 9.0, 5.0, 20.0, 20.0, 20.0, 1.0})
        frames.push_back(NoisyFrame(w, h, sigma, 30 + frames.size(), kPatches));
    const std::vector<uint8_t> stream = Concat(frames);
    WriteFile(dir.File("in.raw"), stream);
    RunResult run = RunTool({"--auto", "--size", "64x48", dir.File("in.raw"), dir.File("out.raw")});
    ASSERT_EQ(run.status, 0) << run.stderrText;
    const AutoLine line = FindAutoLine(run.stderrText);
    ASSERT_TRUE(line.found) << run.stderrText;
    // 6 tiles a frame: the flattest fifth reads low.
    EXPECT_NEAR(line.sigma, 5.0, 1.0);
    std::vector<std::vector<uint8_t>> want;
    for (const auto& f : frames) want.push_back(ExpectedFrame(f, w, h, uint8_t(line.low), uint8_t(line.high), false));
    EXPECT_EQ(ReadFile(dir.File("out.raw")), Concat(want));

    RunSetup redirected;
    redirected.stdinPath = dir.File("in.raw");
    redirected.stdoutPath = dir.File("out2.raw");
    for (int i = 0; i < CpuLevelCount() && i <= int(DetectedCpuLevel()); ++i) {
        for (const char* threads : {"1", "3", "8"}) {
            const std::string what = std::string(CpuLevelName(CpuLevel(i))) + ", --threads " + threads;
            const std::vector<std::string> options = {
                "--cpu", CpuLevelName(CpuLevel(i)), "--threads", threads, "--auto", "--size", "64x48"};
            std::vector<std::string> args = options;
            args.insert(args.end(), {"-", "-"});
            run = RunTool(args, redirected);
            ASSERT_EQ(run.status, 0) << what << ": " << run.stderrText;
            EXPECT_EQ(FindAutoLine(run.stderrText).sigma, line.sigma) << what;
            EXPECT_EQ(ReadFile(dir.File("out2.raw")), Concat(want)) << what << ", stdin from the file";
            args = options;
            args.insert(args.end(), {"{pipe}", dir.File("out3.raw")});
            run = RunToolOnPipe(dir, args, stream);
            ASSERT_EQ(run.status, 0) << what << ": " << run.stderrText;
            EXPECT_EQ(FindAutoLine(run.stderrText).sigma, line.sigma) << what;
            EXPECT_EQ(ReadFile(dir.File("out3.raw")), Concat(want)) << what << ", a pipe";
        }
    }
    RunSetup capture;
    capture.stdoutPath = dir.File("estimate.txt");
    run = RunToolOnPipe(dir, {"--estimate", "--size", "64x48", "{pipe}"}, stream, capture);
    ASSERT_EQ(run.status, 0) << run.stderrText;
    const std::string text = Text(ReadFile(dir.File("estimate.txt")));
    EXPECT_EQ(FindAutoLine(text).sigma, line.sigma) << text;
    EXPECT_NE(text.find("the median of 3 frames"), std::string::npos) << text;
}

// --auto's measured frames are the stream's first frames, held once: no
// more memory than the frames in flight of a run with the pair it finds
// (the lead-in and each worker's two slots, of which the lead-in takes
// three), plus a little; and the bytes of that run (frames of several
// pieces, as a file's first frames are read).
TEST(Tool, AutoHoldsItsMeasuredFramesOnlyAsTheStreamsFrames) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(NOISE_REDUCER_TOOL_LAUNCHER)
    GTEST_SKIP() << "a sanitizer's or an emulator's memory is not the tool's";
#endif
    ScratchDir dir;
    const uint32_t w = 2048, h = 2048;
    const long frameKiB = 4L * w * h / 1024;  // 16 MiB
    {
        const std::vector<uint8_t> frame = NoisyFrame(w, h, 4.0, 3, kPatches);
        WriteFile(dir.File("in.raw"), Concat({frame, frame, frame, frame}));
    }  // freed: the tool would count it from the fork on
    const struct {
        const char* threads;
        long frames;  // held at most
    } cases[] = {{"1", 3}, {"2", 4}};
    for (const auto& c : cases) {
        RunResult run = RunTool(
            {"--auto", "--threads", c.threads, "--size", "2048x2048", dir.File("in.raw"), dir.File("auto.raw")});
        ASSERT_EQ(run.status, 0) << run.stderrText;
        EXPECT_LT(run.peakRssKiB, c.frames * frameKiB + frameKiB * 3 / 4) << "--threads " << c.threads;
        const AutoLine line = FindAutoLine(run.stderrText);
        ASSERT_TRUE(line.found) << run.stderrText;
        run = RunTool({"--low", std::to_string(line.low), "--high", std::to_string(line.high), "--threads", c.threads,
                       "--size", "2048x2048", dir.File("in.raw"), dir.File("fixed.raw")});
        ASSERT_EQ(run.status, 0) << run.stderrText;
        EXPECT_TRUE(ReadFile(dir.File("auto.raw")) == ReadFile(dir.File("fixed.raw"))) << "--threads " << c.threads;
    }
}

TEST(Tool, AutoOnShortBrokenAndUnmeasurableStreams) {
    ScratchDir dir;
    const uint32_t w = 32, h = 24;
    const size_t frameBytes = 4 * w * h;
    const std::vector<uint8_t> frame = NoisyFrame(w, h, 4.0, 5, kPatches);
    RunSetup out;
    out.stdoutPath = dir.File("out.raw");
    // One frame: measured alone.
    RunResult run = RunToolOnPipe(dir, {"--auto", "--size", "32x24", "{pipe}", "-"}, frame, out);
    ASSERT_EQ(run.status, 0) << run.stderrText;
    const AutoLine line = FindAutoLine(run.stderrText);
    ASSERT_TRUE(line.found) << run.stderrText;
    EXPECT_EQ(ReadFile(dir.File("out.raw")), ExpectedFrame(frame, w, h, uint8_t(line.low), uint8_t(line.high), false));
    // A frame, then one cut short: the whole one is written, the cut one named.
    std::vector<uint8_t> cut = frame;
    cut.insert(cut.end(), frame.begin(), frame.begin() + 10);
    run = RunToolOnPipe(dir, {"--auto", "--size", "32x24", "{pipe}", "-"}, cut, out);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.stderrText.find("ends inside frame 2 after 10 of its " + std::to_string(frameBytes) + " bytes"),
              std::string::npos)
        << run.stderrText;
    EXPECT_EQ(ReadFile(dir.File("out.raw")).size(), frameBytes);
    // Nothing at all: nothing to say, nothing to filter; --estimate fails.
    run = RunToolOnPipe(dir, {"--auto", "--size", "32x24", "{pipe}", "-"}, {}, out);
    EXPECT_EQ(run.status, 0) << run.stderrText;
    EXPECT_EQ(run.stderrText, "");
    EXPECT_TRUE(ReadFile(dir.File("out.raw")).empty());
    run = RunToolOnPipe(dir, {"--estimate", "--size", "32x24", "{pipe}"}, {}, out);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.stderrText.find("no frame to measure"), std::string::npos) << run.stderrText;
    // --estimate on a stream cut among the frames it measures (a wrong
    // --size, most often): the estimate of the whole frames, then the cut
    // named as a run would name it, and the status of a cut stream.
    WriteFile(dir.File("cut.raw"), cut);
    for (const bool piped : {true, false}) {
        const std::string input = piped ? "{pipe}" : dir.File("cut.raw");
        run = piped ? RunToolOnPipe(dir, {"--estimate", "--size", "32x24", input}, cut, out)
                    : RunTool({"--estimate", "--size", "32x24", input}, out);
        EXPECT_EQ(run.status, 1) << input;
        EXPECT_NE(run.stderrText.find(": the stream ends inside frame 2 after 10 of its " + std::to_string(frameBytes) +
                                      " bytes (the 1 complete frame before it was measured)"),
                  std::string::npos)
            << run.stderrText;
        EXPECT_EQ(FindAutoLine(Text(ReadFile(dir.File("out.raw")))).sigma, line.sigma) << input;
    }
    // --auto on the file cut short: the whole frame written, the cut named.
    for (const char* threads : {"1", "4"}) {
        run = RunTool({"--auto", "--threads", threads, "--size", "32x24", dir.File("cut.raw"), "-"}, out);
        EXPECT_EQ(run.status, 1) << threads;
        EXPECT_NE(run.stderrText.find("ends inside frame 2 after 10 of its"), std::string::npos) << run.stderrText;
        EXPECT_EQ(ReadFile(dir.File("out.raw")),
                  ExpectedFrame(frame, w, h, uint8_t(line.low), uint8_t(line.high), false))
            << threads;
    }
    // A frame clipped everywhere has nothing to measure: left as it is.
    const std::vector<uint8_t> black(frameBytes, 0);
    WriteFile(dir.File("black.raw"), black);
    run = RunTool({"--auto", "--size", "32x24", dir.File("black.raw"), dir.File("black-out.raw")});
    ASSERT_EQ(run.status, 0) << run.stderrText;
    EXPECT_NE(run.stderrText.find(": low 0, high 0"), std::string::npos) << run.stderrText;
    EXPECT_EQ(ReadFile(dir.File("black-out.raw")), black);
    run = RunTool({"--estimate", "--size", "32x24", dir.File("black.raw")}, out);
    EXPECT_EQ(run.status, 0) << run.stderrText;
    EXPECT_NE(Text(ReadFile(dir.File("out.raw"))).find("nothing to measure"), std::string::npos);
}

// A pipe in is given a buffer of a frame (or of the most the system gives
// an unprivileged process), so that frames do not cross 64 KiB at a time.
TEST(Tool, AsksForAPipeBufferOfAFrame) {
#if defined(F_GETPIPE_SZ)
    ScratchDir dir;
    const uint32_t w = 256, h = 256;  // 256 KiB frames
    const std::vector<uint8_t> frame = PatchFrame(w, h, 8);
    const std::string fifo = dir.File("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    RunSetup setup;
    setup.stdoutPath = dir.File("out.raw");
    const RunningTool tool = StartTool({"--size", "256x256", fifo, "-"}, setup);
    int feed = -1;
    for (int i = 0; i < 1000 && feed < 0; ++i) {
        feed = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (feed < 0) usleep(10000);
    }
    ASSERT_GE(feed, 0);
    fcntl(feed, F_SETFL, fcntl(feed, F_GETFL) & ~O_NONBLOCK);
    // The write returns once the tool reads, which it does after asking.
    ASSERT_EQ(write(feed, frame.data(), frame.size()), ssize_t(frame.size()));
    const int size = fcntl(feed, F_GETPIPE_SZ);
    close(feed);
    const RunResult run = WaitTool(tool);
    ASSERT_EQ(run.status, 0) << run.stderrText;
    EXPECT_EQ(ReadFile(dir.File("out.raw")), ExpectedFrame(frame, w, h, 16, 32, false));
    long most = 0;
    FILE* limit = std::fopen("/proc/sys/fs/pipe-max-size", "r");
    ASSERT_NE(limit, nullptr);
    ASSERT_EQ(std::fscanf(limit, "%ld", &most), 1);
    std::fclose(limit);
    EXPECT_GE(size, std::min<long>(long(frame.size()), most));
#else
    GTEST_SKIP() << "no pipe buffer sizes on this system";
#endif
}

}  // namespace
