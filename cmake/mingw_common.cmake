# SPDX-License-Identifier: GPL-2.0-or-later
# What both mingw-w64 toolchain files share. They set
# NOISE_REDUCER_MINGW_PREFIX (the target triplet) and
# NOISE_REDUCER_MINGW_SUFFIX (the thread variant's compiler suffix, or empty)
# and include this file.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${NOISE_REDUCER_MINGW_PREFIX}-gcc${NOISE_REDUCER_MINGW_SUFFIX})
set(CMAKE_CXX_COMPILER ${NOISE_REDUCER_MINGW_PREFIX}-g++${NOISE_REDUCER_MINGW_SUFFIX})
set(CMAKE_RC_COMPILER ${NOISE_REDUCER_MINGW_PREFIX}-windres)

# Headers and libraries come from the mingw sysroot only; build tools from
# the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${NOISE_REDUCER_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR wine)
