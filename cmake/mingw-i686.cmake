# SPDX-License-Identifier: GPL-2.0-or-later
# Cross build for 32-bit Windows with Debian's mingw-w64 (g++-mingw-w64-i686).
# Programs built here run under Wine: ctest starts every test through
# CMAKE_CROSSCOMPILING_EMULATOR, which CMake 3.25 takes only from a toolchain
# file (the environment variable form needs 3.28).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(NOISE_REDUCER_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${NOISE_REDUCER_MINGW_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${NOISE_REDUCER_MINGW_PREFIX}-g++)
set(CMAKE_RC_COMPILER ${NOISE_REDUCER_MINGW_PREFIX}-windres)

# Headers and libraries come from the mingw sysroot only; build tools from
# the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${NOISE_REDUCER_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR wine)
