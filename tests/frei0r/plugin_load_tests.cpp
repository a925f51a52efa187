// SPDX-License-Identifier: GPL-2.0-or-later
// Loads the built noise-reducer.so as a frei0r host does (by file, entries by
// name) and runs frames through it. Its first calls come from several threads
// at once, as when a host starts several instances together: the plug-in's
// one-time choice of kernel must hold up to that.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "frei0r/frei0r_api.h"
#include "tests/frei0r/test_frames.h"

namespace {

struct Entries {
    decltype(&f0r_init) init;
    decltype(&f0r_deinit) deinit;
    decltype(&f0r_get_plugin_info) getPluginInfo;
    decltype(&f0r_get_param_info) getParamInfo;
    decltype(&f0r_construct) construct;
    decltype(&f0r_destruct) destruct;
    decltype(&f0r_set_param_value) setParamValue;
    decltype(&f0r_get_param_value) getParamValue;
    decltype(&f0r_update) update;
};

class LoadedPlugin : public testing::Test {
protected:
    void SetUp() override {
        plugin = dlopen(NOISE_REDUCER_FREI0R_PLUGIN, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(plugin, nullptr) << dlerror();
        e.init = Find<decltype(e.init)>("f0r_init");
        e.deinit = Find<decltype(e.deinit)>("f0r_deinit");
        e.getPluginInfo = Find<decltype(e.getPluginInfo)>("f0r_get_plugin_info");
        e.getParamInfo = Find<decltype(e.getParamInfo)>("f0r_get_param_info");
        e.construct = Find<decltype(e.construct)>("f0r_construct");
        e.destruct = Find<decltype(e.destruct)>("f0r_destruct");
        e.setParamValue = Find<decltype(e.setParamValue)>("f0r_set_param_value");
        e.getParamValue = Find<decltype(e.getParamValue)>("f0r_get_param_value");
        e.update = Find<decltype(e.update)>("f0r_update");
    }
    void TearDown() override {
        if (plugin != nullptr) dlclose(plugin);
    }
    template <typename Entry>
    Entry Find(const char* name) {
        return reinterpret_cast<Entry>(dlsym(plugin, name));
    }
    void* plugin = nullptr;
    Entries e{};
};

TEST_F(LoadedPlugin, ExportsEveryEntryAHostLooksUp) {
    // That nothing else is exported is checked on the symbol table itself
    // (check_exports.cmake).
    EXPECT_TRUE(e.init && e.deinit && e.getPluginInfo && e.getParamInfo && e.construct && e.destruct &&
                e.setParamValue && e.getParamValue && e.update);
}

TEST_F(LoadedPlugin, FirstCallsFromSeveralThreadsAtOnce) {
    ASSERT_TRUE(e.init && e.construct && e.update && e.setParamValue && e.destruct);
    ASSERT_EQ(e.init(), 1);
    f0r_plugin_info_t info{};
    e.getPluginInfo(&info);
    EXPECT_STREQ(info.name, "Noise reducer");

    constexpr int kThreads = 8;
    const uint32_t width = 96, height = 40;
    std::vector<std::vector<uint8_t>> frames(kThreads), results(kThreads);
    for (int k = 0; k < kThreads; ++k) frames[k] = frei0rtest::TestFrame(width, height, 50 + k);
    std::atomic<int> waiting{kThreads};
    std::vector<std::thread> threads;
    const Entries entries = e;
    for (int k = 0; k < kThreads; ++k) {
        threads.emplace_back([&, k] {
            std::vector<uint32_t> in(frames[k].size() / 4), out(in.size());
            std::memcpy(in.data(), frames[k].data(), frames[k].size());
            waiting.fetch_sub(1);
            while (waiting.load() > 0) std::this_thread::yield();
            void* instance = entries.construct(width, height);
            if (instance == nullptr) return;
            double high = (40 + k) / 255.0;
            entries.setParamValue(instance, &high, 1);
            entries.update(instance, 0, in.data(), out.data());
            entries.destruct(instance);
            results[k].resize(frames[k].size());
            std::memcpy(results[k].data(), out.data(), results[k].size());
        });
    }
    for (std::thread& t : threads) t.join();
    for (int k = 0; k < kThreads; ++k) {
        EXPECT_EQ(results[k], frei0rtest::ToolResult(frames[k], width, height, 16, uint8_t(40 + k))) << "thread " << k;
    }
    e.deinit();
}

}  // namespace
