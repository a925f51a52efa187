// SPDX-License-Identifier: GPL-2.0-or-later
// Loads the built module as a host loads it (by file, entries by name) and
// runs a short stream through what it registers, on the module's own block
// memory. Only the three entries may be visible from outside.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "core/noise_reducer.h"
#include "host/host_records.h"

using namespace noise_reducer;

namespace {

using Init2Entry = int32_t(HOST_CALL*)(void*, const HostFunctions*);
using DeinitEntry = void(HOST_CALL*)(void*, const HostFunctions*);
using CheckVersionEntry = int32_t(HOST_CALL*)();

// The callbacks get no context argument, so they record into these globals. The values outlive a
// test and must be reset before each use.
FilterDefinition* registered = nullptr;
int registerCount = 0;
std::vector<void*> unregistered;
// An arbitrary non-null mark that is only compared, never dereferenced.
void* const kFilterHandle = reinterpret_cast<void*>(uintptr_t(0xF11));

// Keeps the pointer and not a copy, so the definition must stay valid for as long as the test
// reads through it.
void* HOST_CALL RegisterFilter(void*, FilterDefinition* definition, int32_t size) {
    ++registerCount;
    registered = definition;
    EXPECT_EQ(size, int32_t(sizeof(FilterDefinition)));
    return kFilterHandle;
}
void HOST_CALL UnregisterFilter(void* filter) { unregistered.push_back(filter); }

// Each test loads the module itself. A failed load ends the test in SetUp, but TearDown still
// runs, hence its null check.
class LoadedModule : public testing::Test {
protected:
    void SetUp() override {
        // RTLD_NOW makes an unresolved function fail here and not at its first call; RTLD_LOCAL
        // keeps the module's symbols out of later global lookups.
        module = dlopen(NOISE_REDUCER_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module, nullptr) << dlerror();
    }
    void TearDown() override {
        if (module != nullptr) dlclose(module);
    }
    // An absent name gives a null pointer, so check the result before calling it.
    template <typename Entry>
    Entry Find(const char* name) {
        return reinterpret_cast<Entry>(dlsym(module, name));
    }
    void* module = nullptr;
};

TEST_F(LoadedModule, ExportsTheThreeEntriesAndNothingOfItsInsides) {
    EXPECT_NE(Find<void*>("VirtualdubFilterModuleInit2"), nullptr);
    EXPECT_NE(Find<void*>("VirtualdubFilterModuleDeinit"), nullptr);
    EXPECT_NE(Find<void*>("VirtualdubFilterModuleCheckVersion"), nullptr);
    // The names starting with _Z are mangled and encode the parameter types: if a signature
    // changes, its string here must change too.
    for (const char* inside : {"scriptObject", "_Z7RunProcPK16FilterActivation", "_Z13AllocateBlockm",
                               "_Z11ReduceNoiseRK9FrameViewRK20NoiseReducerInstance"}) {
        EXPECT_EQ(Find<void*>(inside), nullptr) << inside << " is visible";
    }
}

TEST_F(LoadedModule, RegistersAndFiltersAStream) {
    auto checkVersion = Find<CheckVersionEntry>("VirtualdubFilterModuleCheckVersion");
    auto init2 = Find<Init2Entry>("VirtualdubFilterModuleInit2");
    auto deinit = Find<DeinitEntry>("VirtualdubFilterModuleDeinit");
    ASSERT_TRUE(checkVersion && init2 && deinit);
    EXPECT_EQ(checkVersion(), 7);

    const HostFunctions host = {RegisterFilter, UnregisterFilter};
    registerCount = 0;
    unregistered.clear();
    ASSERT_EQ(init2(module, &host), 0);
    ASSERT_EQ(registerCount, 1);
    const FilterDefinition& d = *registered;
    EXPECT_STREQ(d.name, "vessko-runa's noise filter");
    // The callbacks work on the test's own instance below, so a size mismatch must stop the test
    // before they can write to it.
    ASSERT_EQ(d.instanceDataSize, int32_t(sizeof(NoiseReducerInstance)));

    const uint32_t width = 64, height = 48;
    // 256 bytes of pixels and 8 of padding make rows of 264 bytes.
    const int32_t pitch = 4 * 64 + 8;
    std::vector<uint8_t> pixels(size_t(pitch) * height);
    NoiseReducerInstance instance{};
    FrameBitmap source{}, destination{};
    // Both bitmaps share one buffer, so the filter works in place and its result is read back from
    // pixels.
    source.pixelData = destination.pixelData = pixels.data();
    source.depth = destination.depth = 32;
    source.width = destination.width = width;
    source.height = destination.height = height;
    source.pitch = pitch;
    source.modulo = 8;
    FilterActivation activation{nullptr, &instance, &destination, &source};

    // The instance starts zeroed, while the reference uses thresholds 16 and 32; the frames are
    // comparable only once the callbacks have set the same pair.
    EXPECT_EQ(d.configProc(&activation), 0);
    EXPECT_EQ(d.paramProc(&activation), 0);
    ASSERT_EQ(d.startProc(&activation), 0);
    ASSERT_NE(instance.minBuffer, nullptr);

    std::vector<uint8_t> blur(pixels.size()), max(pixels.size()), min(pixels.size());
    std::mt19937 random(7);
    for (int frame = 0; frame < 3; ++frame) {
        // Values run from 100 to 123, so two bytes differ by at most 23, between the two
        // thresholds.
        for (uint8_t& byte : pixels) byte = uint8_t(100 + random() % 24);
        // Copied before runProc overwrites pixels, so that both filters start from the same input.
        std::vector<uint8_t> expected = pixels;
        const NoiseReducerInstance reference{blur.data(), max.data(), min.data(), 16, 32};
        ReduceNoisePortable(FrameView{expected.data(), width, height, pitch}, reference);
        EXPECT_EQ(d.runProc(&activation), 0);
        // The module's blocks are not cleared, so the fourth byte of a pixel
        // that took the smoothed value whole is theirs: compare the rest.
        for (uint32_t y = 0; y < height; ++y) {
            for (size_t i = 0; i < size_t(pitch); ++i) {
                const size_t at = size_t(y) * pitch + i;
                // In each row bytes 3, 7 and so on up to 251 are skipped. Byte 255, in the last
                // pixel (255 / 4 = 63), and the padding at 256 to 263 are still compared.
                const bool fourthByte = i < 4 * width && i % 4 == 3 && i / 4 != width - 1;
                if (!fourthByte) {
                    ASSERT_EQ(pixels[at], expected[at]) << "frame " << frame << ", byte " << at;
                }
            }
        }
    }
    EXPECT_EQ(d.endProc(&activation), 0);
    EXPECT_EQ(instance.blurBuffer, nullptr);
    EXPECT_EQ(instance.maxBuffer, nullptr);
    EXPECT_EQ(instance.minBuffer, nullptr);

    // Runs while the module is still loaded, and must hand back the very handle RegisterFilter
    // returned, once.
    deinit(nullptr, &host);
    ASSERT_EQ(unregistered.size(), 1u);
    EXPECT_EQ(unregistered[0], kFilterHandle);
}

}  // namespace
