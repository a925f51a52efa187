// SPDX-License-Identifier: GPL-2.0-or-later
// Hostile input against the built tool, run as a process: random bytes,
// truncated and lying PNGs, sizes and thresholds past every limit, outputs
// that cannot be made, and an interruption. Every case must end with its
// documented status and one line on stderr, with no sanitizer report and no
// signal, within a bounded peak of memory, leaving no temporary file and
// every file that was there as it was. (The CLI's own suite checks the
// ordinary bad inputs, interruption and a full disk; these are the ones past
// them.)
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <zlib.h>

#include "cli/frame_limits.h"
#include "cli/image.h"
#include "cli/png_io.h"
#include "tests/support/tool_under_test.h"

using namespace noise_reducer;

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Far above what any refused input needs (the sanitizers' own share
// included), far below what decoding a lying header would take. The figure
// the system reports for a child also counts the pages of this test process
// that the child held between fork and exec, so it can only over-state.
constexpr long kPeakRssLimitKiB = 256 * 1024;
constexpr int kSanitizerExitCode = 86;

std::vector<uint8_t> ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Every name in the folder with its content.
std::map<std::string, std::vector<uint8_t>> Snapshot(const fs::path& dir) {
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        files[entry.path().filename().string()] =
            entry.is_regular_file() ? ReadBytes(entry.path()) : std::vector<uint8_t>{'<', 'd', 'i', 'r', '>'};
    }
    return files;
}

struct Child {
    int status = -1;  // exit status, or 128 + signal
    bool signalled = false;
    long peakRssKiB = 0;
    std::string stderrText;
    std::vector<uint8_t> stdoutBytes;
};

// Whether the tool runs under a sanitizer or an emulator, either of which
// reserves far more address space than the tool itself uses.
#if defined(__has_feature)
#define TOOL_TEST_HAS_FEATURE(x) __has_feature(x)
#else
#define TOOL_TEST_HAS_FEATURE(x) 0
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || TOOL_TEST_HAS_FEATURE(address_sanitizer) || \
    TOOL_TEST_HAS_FEATURE(memory_sanitizer) || TOOL_TEST_HAS_FEATURE(thread_sanitizer) ||                        \
    defined(NOISE_REDUCER_TOOL_LAUNCHER)
constexpr bool kReservesAddressSpace = true;
#else
constexpr bool kReservesAddressSpace = false;
#endif

// Runs the tool in `dir` with stdin from stdinPath. The sanitizers in the
// child exit with their own status, so that no report passes for status 1.
// addressSpace, when not 0, bounds the child's address space (where nothing
// else reserves it), so that a case that would take gigabytes fails fast.
Child RunTool(const fs::path& dir, const std::vector<std::string>& args, const std::string& stdinPath = "/dev/null",
              uint64_t addressSpace = 0) {
    const fs::path errPath = dir / "..stderr", outPath = dir / "..stdout";
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (entry.rfind("ASAN_OPTIONS=", 0) == 0 || entry.rfind("UBSAN_OPTIONS=", 0) == 0) continue;
        env.push_back(entry);
    }
    const char* asan = std::getenv("ASAN_OPTIONS");
    const char* ubsan = std::getenv("UBSAN_OPTIONS");
    const std::string code = "exitcode=" + std::to_string(kSanitizerExitCode);
    env.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + code);
    env.push_back(std::string("UBSAN_OPTIONS=") + (ubsan ? std::string(ubsan) + ":" : "") + code +
                  ":halt_on_error=1:print_stacktrace=1");
    std::vector<std::string> argv = tooltest::ToolUnderTest();
    argv.insert(argv.end(), args.begin(), args.end());

    std::vector<char*> argp, envp;
    for (std::string& a : argv) argp.push_back(a.data());
    argp.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    Child child;
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open(stdinPath.c_str(), O_RDONLY);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0 || chdir(dir.c_str()) != 0) _exit(127);
        if (addressSpace != 0 && !kReservesAddressSpace) {
            struct rlimit limit = {addressSpace, addressSpace};
            setrlimit(RLIMIT_AS, &limit);
        }
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execve(argp[0], argp.data(), envp.data());
        _exit(127);
    }
    if (pid < 0) return child;
    int status = 0;
    rusage usage{};
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == pid) break;
        const auto elapsed = std::chrono::steady_clock::now() - start;
        if (elapsed > std::chrono::seconds(120)) {
            kill(pid, SIGKILL);  // a hang: reported as death by SIGKILL
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    child.signalled = WIFSIGNALED(status);
    child.status = child.signalled ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
#if defined(__APPLE__)
    child.peakRssKiB = usage.ru_maxrss / 1024;  // macOS reports bytes, Linux KiB
#else
    child.peakRssKiB = usage.ru_maxrss;
#endif
    const std::vector<uint8_t> err = ReadBytes(errPath);
    child.stderrText.assign(err.begin(), err.end());
    child.stdoutBytes = ReadBytes(outPath);
    fs::remove(errPath);
    fs::remove(outPath);
    return child;
}

uint32_t Crc(const uint8_t* p, size_t n) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

void PutBigEndian(std::vector<uint8_t>* out, uint32_t v) {
    for (int k = 0; k < 4; ++k) out->push_back(uint8_t(v >> (24 - 8 * k)));
}

void AppendChunk(std::vector<uint8_t>* png, const char* type, const std::vector<uint8_t>& data) {
    PutBigEndian(png, uint32_t(data.size()));
    const size_t start = png->size();
    png->insert(png->end(), type, type + 4);
    png->insert(png->end(), data.begin(), data.end());
    PutBigEndian(png, Crc(png->data() + start, png->size() - start));
}

// A PNG whose header claims width x height (8-bit RGB) with valid CRCs,
// followed by the given image data and the end chunk.
std::vector<uint8_t> LyingPng(uint32_t width, uint32_t height, const std::vector<uint8_t>& idat) {
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    PutBigEndian(&ihdr, width);
    PutBigEndian(&ihdr, height);
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    AppendChunk(&png, "IHDR", ihdr);
    AppendChunk(&png, "IDAT", idat);
    AppendChunk(&png, "IEND", {});
    return png;
}

// A PNG whose chunk after the header claims 0x73000000 bytes (about 1.8 GiB)
// and then ends: nothing may be sized by that claim.
std::vector<uint8_t> ChunkClaimingGigabytes(const char* type, uint8_t colourType) {
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    PutBigEndian(&ihdr, 9);
    PutBigEndian(&ihdr, 7);
    ihdr.insert(ihdr.end(), {8, colourType, 0, 0, 0});
    AppendChunk(&png, "IHDR", ihdr);
    PutBigEndian(&png, 0x73000000u);
    png.insert(png.end(), type, type + 4);
    const char text[] = "keyword";
    png.insert(png.end(), text, text + sizeof text);
    return png;
}

// A PNG with these header fields whose image data are `scanlines` (each row
// its filter byte and its samples), deflated, and with `chunks` (type, data)
// between the header and the image data.
std::vector<uint8_t> BuildPng(uint32_t width, uint32_t height, uint8_t bitDepth, uint8_t colourType,
                              const std::vector<uint8_t>& scanlines,
                              const std::vector<std::pair<std::string, std::vector<uint8_t>>>& chunks = {}) {
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    PutBigEndian(&ihdr, width);
    PutBigEndian(&ihdr, height);
    ihdr.insert(ihdr.end(), {bitDepth, colourType, 0, 0, 0});
    AppendChunk(&png, "IHDR", ihdr);
    for (const auto& chunk : chunks) AppendChunk(&png, chunk.first.c_str(), chunk.second);
    std::vector<uint8_t> deflated(compressBound(uLong(scanlines.size())));
    uLongf length = uLongf(deflated.size());
    if (compress2(deflated.data(), &length, scanlines.data(), uLong(scanlines.size()), 9) != Z_OK) std::abort();
    deflated.resize(length);
    AppendChunk(&png, "IDAT", deflated);
    AppendChunk(&png, "IEND", {});
    return png;
}

class HostileInput : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/noise-reducer-hostile-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        std::mt19937 random(6);
        std::vector<uint8_t> noise(4096);
        for (uint8_t& b : noise) b = uint8_t(random());
        WriteBytes(dir / "random.bin", noise);

        cli::Image image;
        image.width = 24;
        image.height = 20;
        image.pixels.resize(4 * 24 * 20);
        for (uint8_t& b : image.pixels) b = uint8_t(random() % 64 + 96);
        for (size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 255;
        std::string error;
        ASSERT_TRUE(cli::WritePngToMemory(image, &good, &error)) << error;
        WriteBytes(dir / "good.png", good);

        std::vector<uint8_t> signed_ = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        signed_.insert(signed_.end(), noise.begin(), noise.end());
        WriteBytes(dir / "signed-noise.png", signed_);
        // Image data that would inflate without end if it were believed.
        std::vector<uint8_t> deflated = {0x78, 0x01};
        deflated.insert(deflated.end(), noise.begin(), noise.begin() + 512);
        WriteBytes(dir / "million.png", LyingPng(1000000, 1000000, deflated));
        WriteBytes(dir / "zero-width.png", LyingPng(0, 16, deflated));
        WriteBytes(dir / "zero-height.png", LyingPng(16, 0, deflated));
        for (size_t cut :
             {size_t(8), size_t(20), size_t(33), size_t(45), good.size() / 2, good.size() - 12, good.size() - 1}) {
            WriteBytes(dir / ("cut-" + std::to_string(cut) + ".png"),
                       std::vector<uint8_t>(good.begin(), good.begin() + long(cut)));
        }
        WriteBytes(dir / "out.png", {'k', 'e', 'e', 'p'});
        WriteBytes(dir / "out.raw", {'k', 'e', 'e', 'p', ' ', 't', 'o', 'o'});
    }
    void TearDown() override { fs::remove_all(dir); }

    // The checks every hostile case shares.
    void ExpectClean(const Child& run, const std::string& what, int status, const std::string& fragment) {
        EXPECT_FALSE(run.signalled) << what << ": died by signal " << run.status - 128;
        EXPECT_NE(run.status, kSanitizerExitCode) << what << ": " << run.stderrText;
        EXPECT_EQ(run.status, status) << what << ": " << run.stderrText;
        EXPECT_EQ(run.stderrText.find("Sanitizer"), std::string::npos) << what << ": " << run.stderrText;
        EXPECT_EQ(run.stderrText.rfind("noise-reducer: ", 0), 0u) << what << ": " << run.stderrText;
        EXPECT_EQ(run.stderrText.find('\n'), run.stderrText.size() - 1) << what << ": one line: " << run.stderrText;
        EXPECT_NE(run.stderrText.find(fragment), std::string::npos) << what << ": " << run.stderrText;
        EXPECT_LT(run.peakRssKiB, kPeakRssLimitKiB) << what << ": peak memory " << run.peakRssKiB << " KiB";
    }

    fs::path dir;
    std::vector<uint8_t> good;
};

TEST_F(HostileInput, EveryCaseFailsCleanlyWithItsStatusAndLosesNothing) {
    const std::string longName(300, 'n');
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string fragment;  // a part of the one line on stderr
        std::string stdinFile = "/dev/null";
    } cases[] = {
        // Random bytes, as a picture and as frames.
        {{"random.bin", "out.png"}, 1, "random.bin: not a PNG file"},
        {{"signed-noise.png", "out.png"}, 1, "signed-noise.png: "},
        {{"--size", "7x5", "random.bin", "out.raw"},
         1,
         "random.bin: the stream ends inside frame 30 after 36 of its 140 bytes"},
        {{"--size", "7x5", "--threads", "4", "-", "out.raw"},
         1,
         "ends inside frame 30 after 36 of its 140 bytes",
         "random.bin"},
        // Headers that lie.
        {{"million.png", "out.png"}, 1, "million.png: a 1000000x1000000 frame needs 4000000000000 bytes"},
        {{"zero-width.png", "out.png"}, 1, "zero-width.png: "},
        {{"zero-height.png", "out.png"}, 1, "zero-height.png: "},
        {{"-", "out.png"}, 1, "stdin: a 1000000x1000000 frame", "million.png"},
        // Sizes: zero, past 32 bits, past 64 bits, just over the frame cap.
        {{"--size", "0x16", "random.bin", "out.raw"}, 2, "'0x16' for --size"},
        {{"--size", "16x0", "random.bin", "out.raw"}, 2, "'16x0' for --size"},
        {{"--size", "16x4294967296", "random.bin", "out.raw"}, 2, "'16x4294967296' for --size"},
        {{"--size", "99999999999999999999x1", "random.bin", "out.raw"}, 2, "for --size"},
        {{"--size", "16384x16385", "random.bin", "out.raw"}, 2, "more than the limit"},
        // Thresholds out of range, and broken script text.
        {{"--low", "1000", "good.png", "out.png"}, 2, "'1000' for --low"},
        {{"--high", "99999999999999999999", "good.png", "out.png"}, 2, "for --high"},
        {{"--low", " 16", "good.png", "out.png"}, 2, "for --low"},
        // A value with a line break is quoted with escapes: still one line.
        {{"--low", "1\n2", "good.png", "out.png"}, 2, "'1\\n2' for --low"},
        {{"--frobnicate\x01", "good.png", "out.png"}, 2, "unknown option '--frobnicate\\x01'"},
        {{"--config", "Config(4294967296, 0)", "good.png", "out.png"}, 2, "4294967296"},
        {{"--config", "Config(16, 32)x", "good.png", "out.png"}, 2, "for --config"},
        {{"--config", "", "good.png", "out.png"}, 2, "--config"},
        // Outputs that cannot be made.
        {{"good.png", "good.png/out.png"}, 1, "good.png/out.png: cannot create"},
        {{"good.png", longName}, 1, "cannot create"},
        {{"--size", "4x4", "random.bin", "random.bin/out.raw"}, 1, "cannot create"},
        // A bad input named as its own output stays as it was.
        {{"signed-noise.png", "signed-noise.png"}, 1, "signed-noise.png: "},
    };
    for (const Case& c : cases) {
        std::string what;
        for (const std::string& a : c.args) what += (what.empty() ? "" : " ") + a.substr(0, 40);
        const auto before = Snapshot(dir);
        const Child run = RunTool(dir, c.args, (dir / c.stdinFile).string());
        ExpectClean(run, what, c.status, c.fragment);
        EXPECT_TRUE(Snapshot(dir) == before) << what << ": a file was left, removed or changed";
    }
    // A chunk of every kind that claims gigabytes and ends after a few bytes.
    for (const char* type : {"IDAT", "PLTE", "tRNS", "bKGD", "gAMA", "cHRM", "sRGB", "iCCP", "tEXt", "zTXt", "iTXt",
                             "sPLT", "pCAL", "sCAL", "eXIf", "tIME", "abCd"}) {
        const std::string name = std::string("claims-") + type + ".png";
        WriteBytes(dir / name, ChunkClaimingGigabytes(type, std::strcmp(type, "PLTE") == 0 ? 3 : 2));
        const auto before = Snapshot(dir);
        const Child run = RunTool(dir, {name, "out.png"});
        ExpectClean(run, name, 1, name + ": ");
        EXPECT_TRUE(Snapshot(dir) == before) << name << ": a file was left, removed or changed";
        fs::remove(dir / name);
    }
    // Cuts through the signature, the header, the image data and the end.
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("cut-", 0) != 0) continue;
        const auto before = Snapshot(dir);
        const Child run = RunTool(dir, {name, "out.png"});
        ExpectClean(run, name, 1, name + ": truncated PNG file");
        EXPECT_TRUE(Snapshot(dir) == before) << name << ": a file was left, removed or changed";
    }
}

// Every picture the tool reads it can write, at any size the frame limit
// allows: a picture a million pixels high or wide is written as it was read.
TEST_F(HostileInput, EveryPictureReadIsWritten) {
    struct Case {
        const char* name;
        uint32_t width, height;
    } cases[] = {{"tall.png", 1, 1000001}, {"wide.png", 1000001, 1}};
    for (const Case& c : cases) {
        // 1-bit grey, every sample white: each row its filter byte and the
        // bytes of its samples.
        const size_t rowBytes = (size_t(c.width) + 7) / 8;
        std::vector<uint8_t> scanlines;
        for (uint32_t y = 0; y < c.height; ++y) {
            scanlines.push_back(0);
            scanlines.insert(scanlines.end(), rowBytes, 0xFF);
        }
        WriteBytes(dir / c.name, BuildPng(c.width, c.height, 1, 0, scanlines));
        const Child run = RunTool(dir, {c.name, "out.png"});
        EXPECT_EQ(run.status, 0) << c.name << ": " << run.stderrText;
        EXPECT_EQ(run.stderrText, "") << c.name;
        EXPECT_LT(run.peakRssKiB, kPeakRssLimitKiB) << c.name << ": peak memory " << run.peakRssKiB << " KiB";
        const std::vector<uint8_t> written = ReadBytes(dir / "out.png");
        cli::Image image;
        cli::PngFacts facts;
        std::string error;
        ASSERT_TRUE(cli::ReadPngFromMemory(written.data(), written.size(), "out.png", cli::kDefaultMaxFrameBytes,
                                           &image, &facts, &error))
            << c.name << ": " << error;
        EXPECT_EQ(image.width, c.width) << c.name;
        EXPECT_EQ(image.height, c.height) << c.name;
        EXPECT_EQ(image.pixels, std::vector<uint8_t>(image.pixels.size(), 0xFF)) << c.name << ": not all white";
        fs::remove(dir / c.name);
    }
}

// What the tool does not use it does not keep: text chunks that each inflate
// to 15 MiB are passed over, not held (they would take 1.5 GB here).
TEST_F(HostileInput, TextChunksAreNotKept) {
    const std::vector<uint8_t> text(15u << 20, 'a');
    std::vector<uint8_t> deflated(compressBound(uLong(text.size())));
    uLongf length = uLongf(deflated.size());
    ASSERT_EQ(compress2(deflated.data(), &length, text.data(), uLong(text.size()), 9), Z_OK);
    deflated.resize(length);
    std::vector<std::pair<std::string, std::vector<uint8_t>>> chunks;
    for (int i = 0; i < 100; ++i) {
        const std::string keyword = "note " + std::to_string(i);
        std::vector<uint8_t> data(keyword.begin(), keyword.end());
        if (i % 2 == 0) {
            data.insert(data.end(), {0, 0});  // zTXt: the keyword's end, deflate
        } else {
            data.insert(data.end(), {0, 1, 0, 0, 0});  // iTXt: compressed, deflate, no language, no translation
        }
        data.insert(data.end(), deflated.begin(), deflated.end());
        chunks.emplace_back(i % 2 == 0 ? "zTXt" : "iTXt", std::move(data));
    }
    std::vector<uint8_t> scanlines;
    for (int y = 0; y < 8; ++y) {
        scanlines.push_back(0);
        scanlines.insert(scanlines.end(), 8 * 3, uint8_t(40 + y));
    }
    WriteBytes(dir / "texts.png", BuildPng(8, 8, 8, 2, scanlines, chunks));
    const Child run = RunTool(dir, {"texts.png", "out.png"}, "/dev/null", uint64_t(1) << 30);
    EXPECT_FALSE(run.signalled) << "died by signal " << run.status - 128;
    EXPECT_EQ(run.status, 0) << run.stderrText;
    EXPECT_EQ(run.stderrText, "");
    EXPECT_LT(run.peakRssKiB, kPeakRssLimitKiB) << "peak memory " << run.peakRssKiB << " KiB";
}

// A raw frame is taken only when it and its work memory (the work rows, 24
// bytes a pixel of the width, and the band's rows) fit the frame limit, and
// nothing is touched before there is a frame: an empty stream of wide frames
// takes next to no memory.
TEST_F(HostileInput, ARawFrameAndItsWorkMemoryFitTheLimit) {
    WriteBytes(dir / "empty.raw", {});
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string fragment;  // a part of the one line on stderr
    } cases[] = {
        // Exactly 1 GiB of frame, with 8 GB of work memory.
        {{"--size", "268435456x1", "empty.raw", "out.raw"}, 2, "--size 268435456x1: a 268435456x1 frame needs "},
        {{"--size", "67108864x1", "empty.raw", "out.raw"}, 2, "more than the limit of"},
        // As many frame bytes, little work memory: 1 GiB and a little more.
        {{"--size", "16384x16384", "empty.raw", "out.raw"}, 2, "more than the limit of"},
        // 64 MiB of frame, 512 MiB of work memory, not one page of it needed.
        {{"--size", "16777216x1", "empty.raw", "out.raw"}, 0, ""},
        {{"--threads", "4", "--size", "16777216x1", "empty.raw", "out.raw"}, 0, ""},
        {{"--threads", "4", "--size", "16777216x1", "-", "out.raw"}, 0, ""},
    };
    for (const Case& c : cases) {
        std::string what;
        for (const std::string& a : c.args) what += (what.empty() ? "" : " ") + a;
        fs::remove(dir / "out.raw");
        const Child run = RunTool(dir, c.args, (dir / "empty.raw").string(), uint64_t(1) << 30);
        if (c.status == 0) {
            EXPECT_FALSE(run.signalled) << what << ": died by signal " << run.status - 128;
            EXPECT_EQ(run.status, 0) << what << ": " << run.stderrText;
            EXPECT_EQ(run.stderrText, "") << what;
            EXPECT_TRUE(fs::exists(dir / "out.raw")) << what;
            EXPECT_LT(run.peakRssKiB, kPeakRssLimitKiB) << what << ": peak memory " << run.peakRssKiB << " KiB";
        } else {
            ExpectClean(run, what, c.status, c.fragment);
            EXPECT_FALSE(fs::exists(dir / "out.raw")) << what;
        }
    }
}

}  // namespace
