#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The plug-in's panels in Kdenlive and Shotcut (frei0r/editors/): installs
# the editors and what their cases need, then runs the cases of
# tests/editors (label editors): the panels checked against the plug-in, the
# committed projects rendered by melt and compared with the tool, and each
# editor started headless under Xvfb.
#
# Under CI (CI set) the editors must install and every case must run (the
# build option NOISE_REDUCER_REQUIRE_HOSTS turns a case's skip into a
# failure). Elsewhere a machine that cannot get them skips the cases with a
# message saying why. One case again:
#   ctest --test-dir build/default -R 'editors/start/kdenlive'
set -euo pipefail
. "$(dirname "$0")/lib.sh"
cd "$ROOT"

# Both editors with what they depend on only, about 125 MB, Qt's QML lint
# and test runner for Shotcut's panel, and ImageMagick's import to read
# Shotcut's window. Shotcut depends on frei0r-plugins; the cases load only
# this build's plug-in.
EDITOR_PACKAGES=(kdenlive shotcut melt ffmpeg xvfb xdotool dbus-daemon python3 qtdeclarative5-dev-tools qml-module-qttest
  imagemagick)
SUITE="the editor cases (the plug-in's panels in Kdenlive and Shotcut)"
SUITE_NEEDS="install ${EDITOR_PACKAGES[*]} (apt-get install --no-install-recommends)"

host_suite_build "${EDITOR_PACKAGES[@]}"
say "editors: $(dpkg-query -W -f='kdenlive ${Version}, shotcut ' kdenlive)$(dpkg-query -W -f='${Version}, ' shotcut)$(melt --version 2>&1 | head -1)"

ctest --preset default -L '^editors$' -j "$JOBS" --output-on-failure --no-tests=error
say "the editor cases took ${SECONDS} s (wall clock, with the build check)"
