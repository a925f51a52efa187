#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The Debian package: builds and checks it (scripts/package.sh, lintian
# included: no error and no warning), then runs the plug-in it holds,
# unpacked, in ffmpeg, which must write the tool's bytes (the driver of
# tests/frei0r_hosts runs the case).
#
# Under CI (CI set) ffmpeg must install. Elsewhere a machine that cannot get
# it skips that last case with a message saying why.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
cd "$ROOT"

deb=$(bash scripts/package.sh | tail -1)

SUITE="the packaged plug-in in ffmpeg"
SUITE_NEEDS="install ffmpeg (apt-get install --no-install-recommends ffmpeg)"
(ensure_packages --no-install-recommends ffmpeg) || skip_or_fail "ffmpeg could not be installed"

build=$ROOT/build/default
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work/deb"
export NOISE_REDUCER_TOOL=$build/cli/noise-reducer
export NOISE_REDUCER_TEST_FRAMES=$build/tests/frei0r/frei0r_test_frames
export FREI0R_PATH=$work/deb/usr/lib/frei0r-1
export HOST_INPUTS=$work/inputs HOST_WORK=$work/case GST_REGISTRY=$work/gst-registry.bin
export NOISE_REDUCER_REQUIRE_HOSTS=1
driver=tests/frei0r_hosts/driver.sh
bash "$driver" inputs frames:16x16:4 >/dev/null
bash "$driver" case ffmpeg 16x16 4 frames 0.0314,0.251 8/64 ||
  die "the plug-in of $(basename "$deb") does not give the tool's bytes in ffmpeg"
say "test-package took ${SECONDS} s"
