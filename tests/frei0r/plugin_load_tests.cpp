// SPDX-License-Identifier: GPL-2.0-or-later
// Loads the built noise-reducer.so as a frei0r host does (by file, entries by
// name) and runs frames through it. Its first calls come from several threads
// at once, as when a host starts several instances together: the plug-in's
// one-time choice of kernel must hold up to that. A host that forks while
// its threads run frames must find the plug-in working in the child, and the
// band pool's threads leave with the last instance.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "frei0r/frei0r_api.h"
#include "tests/frei0r/entries.h"
#include "tests/frei0r/test_frames.h"
#include "tests/frei0r/thread_setting.h"
#include "tests/support/patch_frame.h"

namespace {

using frei0rtest::Entries;

class LoadedPlugin : public testing::Test {
protected:
    void SetUp() override {
        plugin = dlopen(NOISE_REDUCER_FREI0R_PLUGIN, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(plugin, nullptr) << dlerror();
        frei0rtest::FindEntries(e, [this](const char* name, auto* entry) {
            *entry = reinterpret_cast<std::remove_pointer_t<decltype(entry)>>(dlsym(plugin, name));
        });
        e.name = "noise-reducer.so";
    }
    void TearDown() override {
        if (plugin != nullptr) dlclose(plugin);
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
    for (int k = 0; k < kThreads; ++k) frames[k] = testsupport::PatchFrame(width, height, 50 + k);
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

// The threads of this process, as /proc/self/task lists them.
int ThreadsNow() {
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return -1;
    int count = 0;
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(tasks);
    return count;
}

// A thread that has been joined may still be listed for a moment.
int ThreadsOnceSettled(int expected) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int now = ThreadsNow();
    while (now != expected && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        now = ThreadsNow();
    }
    return now;
}

// The count once it has stayed the same for 50 ms (10 s at most).
int ThreadsOnceSteady() {
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + std::chrono::seconds(10);
    int now = ThreadsNow();
    auto since = Clock::now();
    while (Clock::now() < until && Clock::now() - since < std::chrono::milliseconds(50)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const int next = ThreadsNow();
        if (next != now) now = next, since = Clock::now();
    }
    return now;
}

TEST_F(LoadedPlugin, ThePoolsThreadsLeaveWithTheLastInstance) {
#ifdef NOISE_REDUCER_TESTS_UNDER_EMULATOR
    GTEST_SKIP() << "qemu-user's own threads come and go in /proc/self/task";
#endif
    ASSERT_TRUE(e.construct && e.update && e.destruct);
    const frei0rtest::ThreadSetting setting("4");
    const uint32_t width = 1920, height = 1080;  // four bands
    std::vector<uint32_t> in(size_t(width) * height, 0x80808080u), out(in.size());
    // A sanitizer's own thread starts with the process's first thread; the
    // joined one may still be listed, so the count is taken once it has
    // held for a while.
    std::thread([] {}).join();
    const int before = ThreadsOnceSteady();
    ASSERT_GT(before, 0);
    for (int round = 0; round < 2; ++round) {
        void* first = e.construct(width, height);
        void* second = e.construct(width, height);
        ASSERT_TRUE(first && second);
        e.update(first, 0, in.data(), out.data());
        e.update(second, 0, in.data(), out.data());
        EXPECT_EQ(ThreadsNow(), before + 3) << "one pool of three workers for both, round " << round;
        e.destruct(first);
        EXPECT_EQ(ThreadsNow(), before + 3) << "the second instance keeps the workers, round " << round;
        e.destruct(second);
        EXPECT_EQ(ThreadsOnceSettled(before), before) << "round " << round;
    }
}

// What the child of a forking host does with the plug-in.
enum class ChildDoes { kNewInstance, kUpdateInherited, kDestroyInherited, kDestroyInheritedThenNew };

struct ForkingHost {
    Entries e;
    uint32_t width, height;
    std::vector<uint32_t> in, expected;
    std::vector<void*> instances;  // the parent's, updated on threads while it forks
};

// The child's part: 0 when every frame came out right, 1 when not, 2 when
// no instance could be made. Only _exit leaves it, so that nothing of the
// parent's (gtest, the threads' objects) runs again here.
[[noreturn]] void RunChild(const ForkingHost& host, ChildDoes what) {
    std::vector<uint32_t> out(host.in.size());
    auto filtered = [&](void* instance) {
        std::fill(out.begin(), out.end(), 0u);
        host.e.update(instance, 0, host.in.data(), out.data());
        return out == host.expected;
    };
    bool right = true;
    if (what == ChildDoes::kUpdateInherited) {
        for (void* instance : host.instances) right = filtered(instance) && right;
    }
    if (what == ChildDoes::kDestroyInherited || what == ChildDoes::kDestroyInheritedThenNew) {
        for (void* instance : host.instances) host.e.destruct(instance);
    }
    if (what == ChildDoes::kNewInstance || what == ChildDoes::kDestroyInheritedThenNew) {
        for (int k = 0; k < 2; ++k) {
            void* instance = host.e.construct(host.width, host.height);
            if (instance == nullptr) _exit(2);
            right = filtered(instance) && filtered(instance) && right;
            host.e.destruct(instance);
        }
    }
    _exit(right ? 0 : 1);
}

// How the child ended: "" when well, else what went wrong. A child that has
// not ended after 30 s is killed and counted as hung.
std::string ChildOutcome(pid_t child) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int status = 0;
    for (;;) {
        const pid_t ended = waitpid(child, &status, WNOHANG);
        if (ended == child) break;
        if (ended < 0) return "lost";
        if (std::chrono::steady_clock::now() > until) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return "hung";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    if (WEXITSTATUS(status) == 1) return "wrong frame";
    return WEXITSTATUS(status) == 0 ? "" : "exit " + std::to_string(WEXITSTATUS(status));
}

TEST_F(LoadedPlugin, AHostThatForksWhileFramesRunOnThreads) {
#ifdef NOISE_REDUCER_TESTS_UNDER_EMULATOR
    GTEST_SKIP() << "qemu-user cannot fork a guest whose other threads are running";
#endif
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's allocator takes no lock around fork: a child forked while
    // another thread held it waits in its first malloc for good.
    GTEST_SKIP() << "AddressSanitizer's allocator is not fork-safe with threads running";
#endif
    ASSERT_TRUE(e.construct && e.update && e.destruct);
    const frei0rtest::ThreadSetting setting("4");
    ForkingHost host{e, 1024, 512, {}, {}, {}};  // two bands
    const std::vector<uint8_t> frame = testsupport::PatchFrame(host.width, host.height, 7);
    host.in.resize(frame.size() / 4);
    std::memcpy(host.in.data(), frame.data(), frame.size());
    const std::vector<uint8_t> expected = frei0rtest::ToolResult(frame, host.width, host.height, 16, 32);
    host.expected.resize(host.in.size());
    std::memcpy(host.expected.data(), expected.data(), expected.size());

    struct Case {
        ChildDoes what;
        const char* name;
    };
    const Case cases[] = {{ChildDoes::kNewInstance, "new instances"},
                          {ChildDoes::kUpdateInherited, "inherited instances updated"},
                          {ChildDoes::kDestroyInherited, "inherited instances destroyed"},
                          {ChildDoes::kDestroyInheritedThenNew, "inherited destroyed, then new ones"}};
    for (const unsigned updaters : {1u, 4u}) {
        host.instances.clear();
        for (unsigned k = 0; k < updaters; ++k) host.instances.push_back(e.construct(host.width, host.height));
        for (void* instance : host.instances) ASSERT_NE(instance, nullptr);
        std::atomic<bool> stop{false};
        std::vector<std::thread> threads;
        for (void* instance : host.instances) {
            threads.emplace_back([&, instance] {
                std::vector<uint32_t> out(host.in.size());
                while (!stop.load()) e.update(instance, 0, host.in.data(), out.data());
            });
        }
        for (const Case& c : cases) {
            constexpr int kForks = 12;
            std::string failures;
            for (int f = 0; f < kForks; ++f) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1 + f % 3));
                const pid_t child = fork();
                ASSERT_GE(child, 0) << "fork failed";
                if (child == 0) RunChild(host, c.what);
                const std::string outcome = ChildOutcome(child);
                if (!outcome.empty()) failures += " " + outcome + ";";
            }
            EXPECT_EQ(failures, "") << c.name << ", " << updaters << " updating threads, " << kForks << " forks";
        }
        stop = true;
        for (std::thread& t : threads) t.join();
        for (void* instance : host.instances) e.destruct(instance);
    }
}

}  // namespace
