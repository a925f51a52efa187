# SPDX-License-Identifier: GPL-2.0-or-later
# Cross build for 32-bit Windows with Debian's mingw-w64 (g++-mingw-w64-i686).
# Programs built here run under Wine: ctest starts every test through
# CMAKE_CROSSCOMPILING_EMULATOR, which CMake 3.25 takes only from a toolchain
# file (the environment variable form needs 3.28).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(NOISE_REDUCER_MINGW_PREFIX i686-w64-mingw32)
set(NOISE_REDUCER_MINGW_SUFFIX "")
include(${CMAKE_CURRENT_LIST_DIR}/mingw_common.cmake)
