#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The frei0r plug-in in real hosts: installs ffmpeg, melt (MLT) and
# gst-launch-1.0 (GStreamer) and runs the cases of tests/frei0r_hosts (label
# frei0r-hosts), several at a time. Each host loads the build's
# noise-reducer.so and must write, byte for byte, what the tool writes for
# the same frames; tests/frei0r_hosts/cases.txt lists the cases.
#
# Under CI (CI set) the hosts must install and every case must run (the
# build option NOISE_REDUCER_REQUIRE_HOSTS turns a case's skip into a
# failure). Elsewhere a machine that cannot get them skips the cases with a
# message saying why. One case again, or some:
#   ctest --test-dir build/default -R 'frei0r_hosts/melt/16x16/'
set -euo pipefail
. "$(dirname "$0")/lib.sh"
cd "$ROOT"

HOST_PACKAGES=(ffmpeg melt gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-bad)
SUITE="the frei0r host cases (the plug-in in ffmpeg, melt and GStreamer)"
SUITE_NEEDS="install ${HOST_PACKAGES[*]} (apt-get install --no-install-recommends)"

host_suite_build "${HOST_PACKAGES[@]}"
[ -f build/default/frei0r/noise-reducer.so ] || die "the build made no build/default/frei0r/noise-reducer.so"

ctest --preset default -L frei0r-hosts -j "$JOBS" --output-on-failure --no-tests=error
say "the frei0r host cases took ${SECONDS} s (wall clock, with the build check)"
