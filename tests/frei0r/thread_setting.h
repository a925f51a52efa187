// SPDX-License-Identifier: GPL-2.0-or-later
// Sets NOISE_REDUCER_THREADS (or unsets it, for nullptr) for as long as the
// object lives, and puts back what was there.
#pragma once

#include <cstdlib>
#include <string>

namespace frei0rtest {

class ThreadSetting {
public:
    explicit ThreadSetting(const char* value) {
        const char* old = std::getenv(kName);
        had_ = old != nullptr;
        if (had_) old_ = old;
        if (value != nullptr) {
            setenv(kName, value, 1);
        } else {
            unsetenv(kName);
        }
    }
    ~ThreadSetting() {
        if (had_) {
            setenv(kName, old_.c_str(), 1);
        } else {
            unsetenv(kName);
        }
    }
    ThreadSetting(const ThreadSetting&) = delete;
    ThreadSetting& operator=(const ThreadSetting&) = delete;

private:
    static constexpr const char* kName = "NOISE_REDUCER_THREADS";
    bool had_ = false;
    std::string old_;
};

}  // namespace frei0rtest
