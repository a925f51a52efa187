# SPDX-License-Identifier: GPL-2.0-or-later
# Cross build for 64-bit ARM Linux with Debian's g++-aarch64-linux-gnu.
#
# Libraries (libpng, GoogleTest, Google Benchmark) are Debian's arm64
# packages installed through multiarch (dpkg --add-architecture arm64), so
# they live in /usr/lib/aarch64-linux-gnu beside the build machine's own;
# the compiler's sysroot is / and CMake searches the aarch64 folders only.
#
# Programs built here run under qemu's user-mode emulation: ctest starts
# every test through CMAKE_CROSSCOMPILING_EMULATOR. qemu-aarch64 finds the
# multiarch loader (/lib/ld-linux-aarch64.so.1) by itself; pointing it at the
# cross toolchain's own libc with -L instead mixes two C libraries, and
# thread creation then hangs.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Build tools from the build machine; headers, libraries and CMake packages
# for the target only (the multiarch folders under /usr).
set(CMAKE_FIND_ROOT_PATH /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config, where a part of the tree asks it, reads the target's .pc files.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)

find_program(NOISE_REDUCER_QEMU NAMES qemu-aarch64 qemu-aarch64-static)
if(NOISE_REDUCER_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${NOISE_REDUCER_QEMU})
else()
  set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
endif()
