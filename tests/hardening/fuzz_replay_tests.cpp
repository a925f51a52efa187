// SPDX-License-Identifier: GPL-2.0-or-later
// The fuzz targets' checks in the ordinary suite: every committed seed and
// every input that once made a target fail runs through the same code the
// fuzzer runs, here under the sanitizers of the build.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/checks.h"
#include "fuzz/guarded_area.h"

namespace {

using Check = std::string (*)(const uint8_t*, size_t);

struct Target {
    const char* name;  // fuzz/corpus/<name>, build/fuzz/fuzz/fuzz_<name>
    Check check;
};

const Target kTargets[] = {
    {"core", fuzzcheck::CheckCore}, {"estimate", fuzzcheck::CheckEstimate},
#ifdef NOISE_REDUCER_TOOL_CHECKS
    {"png", fuzzcheck::CheckPng},   {"raw", fuzzcheck::CheckRaw},           {"settings", fuzzcheck::CheckSettings},
#endif
};

std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(FuzzCorpus, EveryCommittedSeedPassesItsTargetsCheck) {
    for (const Target& target : kTargets) {
        const std::filesystem::path dir = std::filesystem::path(NOISE_REDUCER_FUZZ_CORPUS) / target.name;
        ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            if (entry.is_regular_file()) files.push_back(entry.path());
        }
        std::sort(files.begin(), files.end());
        EXPECT_GE(files.size(), 3u) << target.name << ": a seed corpus of a few inputs is expected";
        for (const auto& file : files) {
            const std::vector<uint8_t> bytes = ReadFile(file);
            EXPECT_EQ(target.check(bytes.data(), bytes.size()), "") << file;
        }
    }
}

std::vector<uint8_t> FromHex(const std::string& hex) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Every input that once made a fuzz target fail, with what it did then.
TEST(FuzzRegressions, EveryInputThatOnceFailedNowPasses) {
    struct Case {
        const char* target;
        const char* fault;
        const char* hex;
    } cases[] = {
        {"png",
         "a PNG cut inside its image data: the reader recursed without end asking for 0 more bytes (stack overflow)",
         "89504e470d0a1a0a0000000d494844520000000900000007080200000055f9f037000000cf4944415478da01c4003bff00582179ed9e"
         "b6575f520385"},
        {"png",
         "a 130x1 picture: the SSE2 and AVX2 kernels loaded 32 bytes from 19 bytes past the frame's end "
         "(work in progress, never committed)",
         "89504e470d0a1a0a0000000d49484452000000820000000101000000005d082cc7000000144944415478da63d8e6e3cbfad0d399a1"
         "b1551b0f00f70488f8072c320000000049454e4452474200"},
        {"core", "the same 130x1 frame straight into the kernels, tight pitch, thresholds 16 and 32", "810000102000"},
        {"png",
         "a chunk after IHDR whose length (once the target fixed its CRCs) claimed about 1.4 GB: libpng "
         "allocated it whole before reading a byte (out of memory under the fuzzer's malloc limit); the reader "
         "now caps every libpng allocation. The seed corpus keeps this input, so every fuzz run replays it "
         "under that limit",
         "89504e470d0a1a0a0000000d49484452000000110000000301000000005d087a5458740000695458740049454e4474455874"
         "ae426082"},
    };
    for (const Case& c : cases) {
        const Target* target = nullptr;
        for (const Target& t : kTargets) {
            if (std::string(t.name) == c.target) target = &t;
        }
        if (target == nullptr) continue;  // built without the code it drives
        const std::vector<uint8_t> bytes = FromHex(c.hex);
        EXPECT_EQ(target->check(bytes.data(), bytes.size()), "") << c.target << ": " << c.fault;
    }
}

#ifdef NOISE_REDUCER_TOOL_CHECKS
// ScriptStringProc into buffers of -1 to 20 bytes, for texts of each length
// from 12 to 16 characters, through the settings target's own checks: the
// whole text and its zero byte when it fits, else an empty text and false,
// never a byte at or past the size (the buffer is a heap block of exactly
// that size), and the text restores its pair.
TEST(ScriptText, EveryBufferSizeFromMinusOneTo20ForEveryTextLength) {
    const int32_t pairs[][2] = {{0, 0}, {5, 10}, {16, 32}, {100, 32}, {255, 255}, {-1, 300}};
    for (const auto& pair : pairs) {
        for (int32_t size = -1; size <= 20; ++size) {
            uint8_t input[9];
            for (int k = 0; k < 4; ++k) {
                input[k] = uint8_t(uint32_t(pair[0]) >> (8 * k));
                input[4 + k] = uint8_t(uint32_t(pair[1]) >> (8 * k));
            }
            input[8] = uint8_t(size + 1);  // the target reads byte 8 as size + 1
            EXPECT_EQ(fuzzcheck::CheckSettings(input, sizeof input), "")
                << "Config(" << pair[0] << ", " << pair[1] << ") into " << size << " bytes";
        }
    }
}
#endif

// The checks are only worth their name if they see what they look for.
TEST(GuardedArea, ReportsEveryByteOutsideTheRowsThatChanged) {
    struct Case {
        const char* what;
        long offset;  // from the area's first byte
        const char* expected;
    } cases[] = {
        {"first byte before the area", -1, "guard byte 1 before the area was written"},
        {"last byte of row 0's padding", 3 * 4 + 5 - 1, "padding byte 4 of row 0 was written"},
        {"first padding byte of the last row", 2 * 17 + 12, "padding byte 0 of row 2 was written"},
        {"first byte after the area", 3 * 17, "guard byte 0 after the area was written"},
    };
    for (const Case& c : cases) {
        fuzzcheck::GuardedArea area(3, 3, 17);  // 12 bytes a row, 5 of padding
        const fuzzcheck::GuardedArea pristine = area;
        area.Pixel(2, 2)[3] ^= 1;  // inside the rows: not damage
        EXPECT_EQ(area.GuardDamage(), "") << c.what;
        EXPECT_EQ(area.FirstChannelDifference(pristine), "") << "a fourth byte is not a channel";
        EXPECT_EQ(area.FirstDifference(pristine), "pixel (2, 2) byte 3 is " + std::to_string(area.Pixel(2, 2)[3]) +
                                                      ", expected " + std::to_string(area.Pixel(2, 2)[3] ^ 1));
        area.Base()[c.offset] ^= 0x80;
        EXPECT_EQ(area.GuardDamage(), c.expected) << c.what;
    }
}

}  // namespace
