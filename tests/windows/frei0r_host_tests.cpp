// SPDX-License-Identifier: GPL-2.0-or-later
// A frei0r host on Windows, under Wine: loads noise-reducer.dll with
// LoadLibrary, finds every entry with GetProcAddress and runs frames through
// it, comparing each with the portable core linked in here. The same cases
// run through the plug-in's entries linked in here too, at every CPU level
// this machine has (the DLL itself always takes the best one). Frames are
// filtered with bands off (NOISE_REDUCER_THREADS=1), with the default
// threads and with the most, at sizes on both sides of the band plan's
// cut-offs, out of place and in place.
//
//   windows_frei0r_host_tests.exe PATH-OF-noise-reducer.dll [CASE-NAME-PART]
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/cpu_level.h"
#include "core/frame_view.h"
#include "core/noise_estimate.h"
#include "frei0r/frei0r_api.h"
#include "settings/noise_rule.h"
#include "tests/frei0r/entries.h"
#include "tests/frei0r/test_frames.h"
#include "tests/support/patch_frame.h"
#include "tests/windows/harness.h"

using noise_reducer::ShownNoiseLevel;
using noise_reducer::ThresholdPair;
using noise_reducer::ThresholdsForNoise;

namespace {

using frei0rtest::Entries;

HMODULE dll = nullptr;
Entries loaded{};  // filled by LoadPlugin
const Entries linked{&f0r_init,      &f0r_deinit,         &f0r_get_plugin_info, &f0r_get_param_info,
                     &f0r_construct, &f0r_destruct,       &f0r_set_param_value, &f0r_get_param_value,
                     &f0r_update,    "the linked entries"};

// GetProcAddress answers with a generic routine type; going through
// void (*)() says the cast to the entry's own type is meant.
template <typename Entry>
void Find(const char* name, Entry* entry) {
    *entry = reinterpret_cast<Entry>(reinterpret_cast<void (*)()>(GetProcAddress(dll, name)));
    if (*entry == nullptr) FAIL("noise-reducer.dll does not export %s", name);
}

bool LoadPlugin(const char* path) {
    dll = LoadLibraryA(path);
    if (dll == nullptr) {
        std::printf("cannot load %s (error %lu)\n", path, GetLastError());
        return false;
    }
    loaded.name = "noise-reducer.dll";
    frei0rtest::FindEntries(loaded, [](const char* name, auto* entry) { Find(name, entry); });
    return loaded.update != nullptr;
}

// NOISE_REDUCER_THREADS as f0r_construct reads it; nullptr unsets it. The
// DLL shares this program's C runtime (msvcrt.dll), and with it the
// environment getenv reads.
void SetThreads(const char* threads) { _putenv_s("NOISE_REDUCER_THREADS", threads != nullptr ? threads : ""); }

struct Size {
    uint32_t width, height;
};

// Around the cut-offs: a band needs 2^18 pixels and 16 rows, so 1024x511
// and 16384x31 stay whole for any thread count, 1024x512 and 16384x32 are
// the first frames cut in two, 1024x768 in three, 1024x1024 in four.
const Size kSmall[] = {{1, 1}, {4, 4}, {7, 3}, {16, 16}, {101, 31}, {64, 36}};
const Size kBandCuts[] = {{1024, 511},  {1024, 512}, {1024, 767}, {1024, 768},
                          {1024, 1024}, {16384, 31}, {16384, 32}, {1920, 1080}};
const ThresholdPair kPairs[] = {{16, 32}, {8, 64}, {48, 16}, {0, 0}, {255, 255}};

void SetPair(const Entries& e, f0r_instance_t instance, ThresholdPair pair) {
    f0r_param_double low = pair.low / 255.0, high = pair.high / 255.0;
    e.setParamValue(instance, &low, 0);
    e.setParamValue(instance, &high, 1);
}

// One frame through a new instance, out of place and then in place, each
// against the tool's result for `expected`.
void CheckFrame(const Entries& e, Size size, ThresholdPair set, ThresholdPair expected, uint32_t seed) {
    harness::Context context("%s, %ux%u, thresholds %d/%d", e.name, size.width, size.height, set.low, set.high);
    const std::vector<uint8_t> frame = testsupport::PatchFrame(size.width, size.height, seed);
    const std::vector<uint8_t> want =
        frei0rtest::ToolResult(frame, size.width, size.height, expected.low, expected.high);
    f0r_instance_t instance = e.construct(size.width, size.height);
    if (!CHECK(instance != nullptr)) return;
    SetPair(e, instance, set);
    std::vector<uint8_t> out(frame.size(), 0xA5);
    e.update(instance, 0.0, reinterpret_cast<const uint32_t*>(frame.data()), reinterpret_cast<uint32_t*>(out.data()));
    CHECK(out == want);
    std::vector<uint8_t> inPlace = frame;
    auto* pixels = reinterpret_cast<uint32_t*>(inPlace.data());
    e.update(instance, 0.04, pixels, pixels);
    CHECK(inPlace == want);
    e.destruct(instance);
}

// Every size and pair, with bands off, at the default and with the most.
void CheckSizes(const Entries& e) {
    for (const char* threads : {"1", static_cast<const char*>(nullptr), "8"}) {
        harness::Context context("NOISE_REDUCER_THREADS=%s", threads != nullptr ? threads : "(unset)");
        SetThreads(threads);
        for (const Size& size : kSmall) {
            for (const ThresholdPair& pair : kPairs) CheckFrame(e, size, pair, pair, size.width * 7 + size.height);
        }
        for (const Size& size : kBandCuts) {
            CheckFrame(e, size, kPairs[0], kPairs[0], size.height);
            CheckFrame(e, size, kPairs[1], kPairs[1], size.width);
        }
    }
    SetThreads(nullptr);
}

TEST_CASE(EveryEntryIsThereAndDescribesTheFilter) {
    CHECK_EQ(loaded.init(), 1);
    f0r_plugin_info_t info{};
    loaded.getPluginInfo(&info);
    CHECK_TEXT(info.name, "Noise reducer");
    CHECK_EQ(info.plugin_type, F0R_PLUGIN_TYPE_FILTER);
    CHECK_EQ(info.color_model, F0R_COLOR_MODEL_BGRA8888);
    CHECK_EQ(info.frei0r_version, FREI0R_MAJOR_VERSION);
    CHECK_EQ(info.num_params, 4);
    const char* names[] = {"low", "high", "auto", "noise"};
    const int types[] = {F0R_PARAM_DOUBLE, F0R_PARAM_DOUBLE, F0R_PARAM_BOOL, F0R_PARAM_DOUBLE};
    for (int i = 0; i < 4; ++i) {
        f0r_param_info_t param{};
        loaded.getParamInfo(&param, i);
        CHECK_TEXT(param.name, names[i]);
        CHECK_EQ(param.type, types[i]);
        CHECK(param.explanation != nullptr && param.explanation[0] != '\0');
    }
    // No instance of a size the core cannot take.
    CHECK(loaded.construct(0, 16) == nullptr);
    CHECK(loaded.construct(16, 0) == nullptr);
}

TEST_CASE(ParametersReadBackAsSetAndClamped) {
    f0r_instance_t instance = loaded.construct(64, 36);
    if (!CHECK(instance != nullptr)) return;
    struct Row {
        int index;
        double set, read;
    } rows[] = {
        {0, 16 / 255.0, 16 / 255.0},
        {1, 32 / 255.0, 32 / 255.0},
        {0, 0.1882, 48 / 255.0},
        {0, -0.5, 0.0},
        {1, 1.5, 1.0},
        {1, NAN, 1.0},
        {2, 1.0, 1.0},
        {2, 0.0, 0.0},
        {3, 4 / 255.0, 4 / 255.0},
        {3, 0.0, 0.0},
    };
    for (const Row& row : rows) {
        harness::Context context("parameter %d set to %g", row.index, row.set);
        f0r_param_double value = row.set, read = -1.0;
        loaded.setParamValue(instance, &value, row.index);
        loaded.getParamValue(instance, &read, row.index);
        CHECK(std::fabs(read - row.read) < 1e-9);
    }
    loaded.destruct(instance);
}

TEST_CASE(TheDllGivesThePortableBytesWithBandsOnAndOff) { CheckSizes(loaded); }

// The threads of this process, as the system lists them.
int ThreadsInProcess() {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    int count = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
    }
    CloseHandle(snapshot);
    return count;
}

// A frame cut for 8 threads starts the pool's 7 workers with its instance,
// and they leave with it; one cut for 1 thread starts none.
TEST_CASE(BandsRunOnThePoolsThreads) {
    const int before = ThreadsInProcess();
    for (const char* threads : {"8", "1"}) {
        harness::Context context("NOISE_REDUCER_THREADS=%s", threads);
        SetThreads(threads);
        f0r_instance_t instance = loaded.construct(1920, 1080);
        if (!CHECK(instance != nullptr)) continue;
        CHECK_EQ(ThreadsInProcess(), before + (threads[0] == '8' ? 7 : 0));
        loaded.destruct(instance);
        CHECK_EQ(ThreadsInProcess(), before);
    }
    SetThreads(nullptr);
}

TEST_CASE(TheNoiseLevelAndTheSwitchGiveTheRulesPair) {
    const Size size{320, 240};
    const std::vector<uint8_t> first = testsupport::PatchFrame(size.width, size.height, 11);
    const std::vector<uint8_t> second = testsupport::PatchFrame(size.width, size.height, 12);
    std::vector<float> scratch(noise_reducer::kNoiseEstimateScratchValues);
    noise_reducer::NoiseEstimate estimate{};
    const noise_reducer::ConstFrameView view{first.data(), size.width, size.height, int32_t(4 * size.width)};
    const bool measured = noise_reducer::EstimateNoise(view, {scratch.data(), scratch.size()}, &estimate) == 0;
    const ThresholdPair found = ThresholdsForNoise(measured ? ShownNoiseLevel(estimate.sigma) : 0.0);
    const ThresholdPair noise = ThresholdsForNoise(6.0);

    f0r_instance_t instance = loaded.construct(size.width, size.height);
    if (!CHECK(instance != nullptr)) return;
    SetPair(loaded, instance, ThresholdPair{16, 32});
    std::vector<uint8_t> out(first.size());
    auto run = [&](const std::vector<uint8_t>& in) {
        loaded.update(instance, 0.0, reinterpret_cast<const uint32_t*>(in.data()),
                      reinterpret_cast<uint32_t*>(out.data()));
    };
    f0r_param_double value = 6.0 / 255.0;
    loaded.setParamValue(instance, &value, 3);
    run(first);
    CHECK(out == frei0rtest::ToolResult(first, size.width, size.height, noise.low, noise.high));
    // The switch: the first frame's pair, kept for the frames after it.
    value = 1.0;
    loaded.setParamValue(instance, &value, 2);
    run(first);
    CHECK(out == frei0rtest::ToolResult(first, size.width, size.height, found.low, found.high));
    run(second);
    CHECK(out == frei0rtest::ToolResult(second, size.width, size.height, found.low, found.high));
    // Both off: low and high again.
    value = 0.0;
    loaded.setParamValue(instance, &value, 2);
    loaded.setParamValue(instance, &value, 3);
    run(second);
    CHECK(out == frei0rtest::ToolResult(second, size.width, size.height, 16, 32));
    loaded.destruct(instance);
}

TEST_CASE(EveryLevelGivesThePortableBytes) {
    for (int i = 0; i < noise_reducer::CpuLevelCount(); ++i) {
        const auto level = noise_reducer::CpuLevel(i);
        if (int(level) > int(noise_reducer::DetectedCpuLevel())) {
            harness::Note("%s: not on this CPU, skipped", noise_reducer::CpuLevelName(level));
            continue;
        }
        harness::Context context("CPU level %s", noise_reducer::CpuLevelName(level));
        CHECK(noise_reducer::ForceCpuLevel(level));
        CheckSizes(linked);
    }
    CHECK(noise_reducer::ForceCpuLevel(noise_reducer::DetectedCpuLevel()));
}

void Unload() {
    if (loaded.deinit != nullptr) loaded.deinit();
    CHECK(FreeLibrary(dll) != 0);
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc < 2) {
        std::printf("usage: %s PATH-OF-noise-reducer.dll [CASE-NAME-PART]\n", argv[0]);
        return 2;
    }
    if (!LoadPlugin(argv[1])) return 1;
    std::printf("CPU level on this machine: %s\n", noise_reducer::CpuLevelName(noise_reducer::DetectedCpuLevel()));
    return harness::RunAllCases(argc > 2 ? argv[2] : nullptr, "UnloadsCleanly", &Unload);
}
