# SPDX-License-Identifier: GPL-2.0-or-later
# The 64-bit ARM Linux cross build of aarch64-linux-gnu.cmake with clang
# (Debian's clang, which targets every architecture) in place of
# g++-aarch64-linux-gnu. clang uses that package's C++ library and linker
# setup, so it is still needed:
#
#   cmake --preset linux-aarch64 -B build/linux-aarch64-clang --toolchain cmake/aarch64-linux-gnu-clang.cmake
include(${CMAKE_CURRENT_LIST_DIR}/aarch64-linux-gnu.cmake)

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET aarch64-linux-gnu)
set(CMAKE_CXX_COMPILER_TARGET aarch64-linux-gnu)
