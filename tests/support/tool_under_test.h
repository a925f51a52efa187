// SPDX-License-Identifier: GPL-2.0-or-later
// The words that start the tool a suite runs as a child process: the tool
// built beside the tests (NOISE_REDUCER_TOOL, compiled in), after the cross
// build's emulator and its arguments (NOISE_REDUCER_TOOL_LAUNCHER) when the
// tests run under one. NOISE_REDUCER_TEST_TOOL in the environment names
// another build of the tool to run instead, such as noise-reducer.exe,
// started through NOISE_REDUCER_TEST_LAUNCHER (wine) when that is set too:
// the same cases then check that build.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

namespace tooltest {

inline std::vector<std::string> ToolUnderTest() {
    const char* other = std::getenv("NOISE_REDUCER_TEST_TOOL");
    if (other != nullptr && *other != '\0') {
        const char* launcher = std::getenv("NOISE_REDUCER_TEST_LAUNCHER");
        if (launcher != nullptr && *launcher != '\0') return {launcher, other};
        return {other};
    }
#if defined(NOISE_REDUCER_TOOL_LAUNCHER)
    return {NOISE_REDUCER_TOOL_LAUNCHER NOISE_REDUCER_TOOL};
#else
    return {NOISE_REDUCER_TOOL};
#endif
}

}  // namespace tooltest
