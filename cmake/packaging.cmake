# What `cmake --install` puts where, and the Debian package made of it
# (`cpack -G DEB` in the default build): the tool in bin/, the frei0r plug-in
# in lib/frei0r-1/ (see frei0r/CMakeLists.txt), the README in
# share/doc/noise-reducer/.
if(TARGET noise-reducer)
  install(TARGETS noise-reducer RUNTIME DESTINATION bin)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION share/doc/noise-reducer)

set(CPACK_PACKAGE_NAME noise-reducer)
set(CPACK_PACKAGE_VENDOR vessko-runa)
set(CPACK_PACKAGE_CONTACT "vessko-runa")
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
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# noise-reducer_<version>_<architecture>.deb
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Depends from what the binaries really link (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
