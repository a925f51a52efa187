# SPDX-License-Identifier: GPL-2.0-or-later
# Cross build for 64-bit Windows with Debian's mingw-w64
# (g++-mingw-w64-x86-64-posix). The posix thread variant of the compilers:
# the win32 variant's C++ library has no std::thread. Programs built here run
# under Wine, which ctest starts as CMAKE_CROSSCOMPILING_EMULATOR (CMake 3.25
# takes it only from a toolchain file). libpng comes from the preset's
# PNG_LIBRARY and PNG_PNG_INCLUDE_DIR, zlib from libz-mingw-w64-dev's static
# library by path (the import library would make the tool need zlib1.dll).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(NOISE_REDUCER_MINGW_PREFIX x86_64-w64-mingw32)
set(NOISE_REDUCER_MINGW_SUFFIX -posix)
include(${CMAKE_CURRENT_LIST_DIR}/mingw_common.cmake)
