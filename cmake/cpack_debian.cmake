# SPDX-License-Identifier: GPL-2.0-or-later
# Read by cpack before it builds a package (CPACK_PROJECT_CONFIG_FILE). For
# the Debian package it sets Depends from dpkg-shlibdeps, run on the built
# tool and plug-in (listed one a line in CPACK_NOISE_REDUCER_BINARIES_LIST):
# the libraries they link, each with the version it needs at least.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

find_program(NOISE_REDUCER_SHLIBDEPS dpkg-shlibdeps)
if(NOT NOISE_REDUCER_SHLIBDEPS)
  message(FATAL_ERROR "dpkg-shlibdeps was not found (install dpkg-dev); it gives the package its Depends line")
endif()
file(STRINGS "${CPACK_NOISE_REDUCER_BINARIES_LIST}" binaries)
if(NOT binaries)
  message(FATAL_ERROR "no binaries listed in ${CPACK_NOISE_REDUCER_BINARIES_LIST}")
endif()
foreach(binary IN LISTS binaries)
  if(NOT EXISTS "${binary}")
    message(FATAL_ERROR "${binary} is not built; build before packaging")
  endif()
endforeach()

# dpkg-shlibdeps wants a debian/control beside it, even an empty one.
set(work "${CPACK_TOPLEVEL_DIRECTORY}/shlibdeps")
file(REMOVE_RECURSE "${work}")
file(WRITE "${work}/debian/control" "")
execute_process(COMMAND "${NOISE_REDUCER_SHLIBDEPS}" -O ${binaries}
  WORKING_DIRECTORY "${work}"
  OUTPUT_VARIABLE substvars ERROR_VARIABLE errors RESULT_VARIABLE result
  OUTPUT_STRIP_TRAILING_WHITESPACE)
file(REMOVE_RECURSE "${work}")
if(NOT result EQUAL 0)
  message(FATAL_ERROR "dpkg-shlibdeps failed (${result}): ${errors}")
endif()
if(NOT substvars MATCHES "shlibs:Depends=([^\n]+)")
  message(FATAL_ERROR "dpkg-shlibdeps gave no Depends line: ${substvars}")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
