# SPDX-License-Identifier: GPL-2.0-or-later
# Hardening for Linux builds, as Debian builds its own packages: every
# symbol bound at load time and the relocations then made read-only (bind
# now, RELRO), and, in optimised builds, glibc's checked forms of the string
# and memory calls (_FORTIFY_SOURCE=2) unless the compiler or the flags
# given already choose a level.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  return()
endif()

add_link_options(LINKER:-z,relro LINKER:-z,now)

include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_FLAGS -O2)
set(CMAKE_REQUIRED_QUIET ON)
check_cxx_source_compiles("
#ifdef _FORTIFY_SOURCE
#error the compiler already defines _FORTIFY_SOURCE
#endif
int main() { return 0; }" NOISE_REDUCER_FORTIFY_LEVEL_OURS)
unset(CMAKE_REQUIRED_FLAGS)
unset(CMAKE_REQUIRED_QUIET)
if(NOISE_REDUCER_FORTIFY_LEVEL_OURS)
  add_compile_definitions($<$<CONFIG:Release,MinSizeRel>:_FORTIFY_SOURCE=2>)
endif()
