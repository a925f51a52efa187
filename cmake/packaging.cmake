# SPDX-License-Identifier: GPL-2.0-or-later
# What `cmake --install` puts where, and the Debian package made of it
# (`cpack -G DEB` in the default build): the tool in bin/ with its manual
# page in share/man/man1/, the frei0r plug-in in lib/frei0r-1/ (see
# frei0r/CMakeLists.txt), and the README, the copyright file and the
# changelog in share/doc/noise-reducer/.
set(NOISE_REDUCER_MAINTAINER "noise-reducer maintainers <maintainers@users.noreply.c-seed-50527376.example>"
    CACHE STRING "The package's Maintainer field: a name and an address, as \"Name <address>\"")
# The Debian revision: the package's version is <project version>-<revision>.
set(NOISE_REDUCER_DEBIAN_REVISION 1)
set(debian_version ${PROJECT_VERSION}-${NOISE_REDUCER_DEBIAN_REVISION})

# The changelog's latest entry must be this version's, or the package would
# contradict itself.
set(debian_changelog ${PROJECT_SOURCE_DIR}/packaging/debian/changelog)
file(STRINGS ${debian_changelog} changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^noise-reducer \\(${debian_version}\\) ")
  message(FATAL_ERROR "${debian_changelog} begins with \"${changelog_head}\": its latest entry must be "
                      "for version ${debian_version}")
endif()

find_program(NOISE_REDUCER_GZIP gzip)
if(NOT NOISE_REDUCER_GZIP)
  message(FATAL_ERROR "gzip was not found; it compresses the manual page and the changelog")
endif()
# gzip -9n: the most compression, and no name or time stamp in the file, so
# the same text always gives the same bytes.
function(noise_reducer_gzip source output)
  add_custom_command(OUTPUT ${output}
    COMMAND ${NOISE_REDUCER_GZIP} -9nc ${source} > ${output}
    DEPENDS ${source}
    VERBATIM)
endfunction()

set(doc_dir share/doc/noise-reducer)
if(TARGET noise-reducer)
  install(TARGETS noise-reducer RUNTIME DESTINATION bin)
  configure_file(${PROJECT_SOURCE_DIR}/docs/noise-reducer.1.in ${PROJECT_BINARY_DIR}/noise-reducer.1 @ONLY)
  noise_reducer_gzip(${PROJECT_BINARY_DIR}/noise-reducer.1 ${PROJECT_BINARY_DIR}/noise-reducer.1.gz)
  set(manual_page ${PROJECT_BINARY_DIR}/noise-reducer.1.gz)
  install(FILES ${manual_page} DESTINATION share/man/man1)
endif()
noise_reducer_gzip(${debian_changelog} ${PROJECT_BINARY_DIR}/changelog.Debian.gz)
add_custom_target(noise_reducer_install_files ALL DEPENDS ${manual_page} ${PROJECT_BINARY_DIR}/changelog.Debian.gz)
install(FILES
    ${PROJECT_SOURCE_DIR}/README.md
    ${PROJECT_SOURCE_DIR}/packaging/debian/copyright
    ${PROJECT_BINARY_DIR}/changelog.Debian.gz
  DESTINATION ${doc_dir})

# Lintian's overrides, for an install under /usr (the package): lintian
# reads them only from /usr/share/lintian/overrides.
install(CODE "
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/share/lintian/overrides\" TYPE FILE
         RENAME noise-reducer FILES \"${PROJECT_SOURCE_DIR}/packaging/debian/lintian-overrides\")
  endif()")

# `cmake --install --strip` (and cpack) strip the binaries; the compiler's
# version notes (.comment) go too, as Debian's own packages have them removed.
set(installed_binaries "")
if(TARGET noise-reducer)
  list(APPEND installed_binaries bin/noise-reducer)
endif()
if(TARGET noise_reducer_frei0r)
  list(APPEND installed_binaries lib/frei0r-1/noise-reducer.so)
endif()
if(CMAKE_OBJCOPY AND installed_binaries)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      foreach(file IN ITEMS ${installed_binaries})
        execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${file}\" COMMAND_ERROR_IS_FATAL ANY)
      endforeach()
    endif()")
endif()

set(CPACK_PACKAGE_NAME noise-reducer)
set(CPACK_PACKAGE_VENDOR vessko-runa)
set(CPACK_PACKAGE_CONTACT "${NOISE_REDUCER_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${NOISE_REDUCER_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_RELEASE ${NOISE_REDUCER_DEBIAN_REVISION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "spatial noise reducer for video frames: tool and frei0r plug-in")
# The long description below the summary, one control file line per item.
string(JOIN "\n" CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Smooths flat, noisy areas of 32-bit video frames and keeps edges and"
    "detail sharp: each pixel takes its smoothed 3x3 value, a mix, or its own"
    "value, by its local contrast."
    "."
    "The command-line tool noise-reducer filters PNG pictures and raw BGRA"
    "frame streams. The frei0r plug-in noise-reducer.so runs the same filter"
    "in ffmpeg, MLT (melt, Kdenlive, Shotcut) and GStreamer.")
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "ffmpeg, melt, gstreamer1.0-plugins-bad")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# noise-reducer_<version>-<revision>_<architecture>.deb
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
# Depends comes from what the binaries really link, by dpkg-shlibdeps, which
# cmake/cpack_debian.cmake runs itself: CPack's own run of it would also make
# the package call ldconfig on install and removal, for any .so under
# usr/lib, and the frei0r folder is no library path.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack_debian.cmake)
set(binaries_list ${PROJECT_BINARY_DIR}/cpack_debian_binaries.txt)
set(CPACK_NOISE_REDUCER_BINARIES_LIST ${binaries_list})
set(binary_files "")
if(TARGET noise-reducer)
  list(APPEND binary_files $<TARGET_FILE:noise-reducer>)
endif()
if(TARGET noise_reducer_frei0r)
  list(APPEND binary_files $<TARGET_FILE:noise_reducer_frei0r>)
endif()
file(GENERATE OUTPUT ${binaries_list} CONTENT "$<JOIN:${binary_files},\n>\n")
include(CPack)
