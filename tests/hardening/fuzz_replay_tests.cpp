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
    {"core", fuzzcheck::CheckCore},
#ifdef NOISE_REDUCER_TOOL_CHECKS
    {"png", fuzzcheck::CheckPng},
    {"raw", fuzzcheck::CheckRaw},
    {"settings", fuzzcheck::CheckSettings},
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
