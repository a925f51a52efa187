#!/usr/bin/env bash
# The plug-in's panels in Kdenlive and Shotcut (frei0r/editors/): installs
# the editors and what their cases need, then runs the CTest cases labelled
# "editors" (tests/editors/): the panels checked against the plug-in, the
# committed projects rendered by melt and compared with the tool, and each
# editor started headless under Xvfb.
#
# Under CI (CI set) the editors must install and every case must run.
# Elsewhere a machine that cannot get them skips the stage with a message
# saying why.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
cd "$ROOT"
started=$(date +%s%N)

# Both editors with what they depend on only: about 125 MB. Shotcut depends
# on frei0r-plugins; the cases load only this build's plug-in.
EDITOR_PACKAGES=(kdenlive shotcut melt ffmpeg xvfb xdotool dbus-daemon python3)

skip_or_fail() {
  if [ -n "${CI:-}" ]; then
    die "test-editors: $1; CI is set, so the editor tests must run"
  fi
  say "SKIPPED: the Kdenlive and Shotcut panels were not tested: $1"
  say "to test them, install ${EDITOR_PACKAGES[*]} (apt-get install --no-install-recommends) and run ./run.sh test again"
  exit 0
}

native_build
# ensure_packages ends its shell on failure; keep ours to say what is skipped.
(ensure_packages --no-install-recommends "${EDITOR_PACKAGES[@]}") ||
  skip_or_fail "${EDITOR_PACKAGES[*]} could not be installed"
say "editors: $(dpkg-query -W -f='kdenlive ${Version}, ' kdenlive)$(dpkg-query -W -f='shotcut ${Version}, ' shotcut)$(melt --version 2>&1 | head -1)"

# A case that skips itself (exit 77) would pass ctest quietly: under CI
# that is a failure.
status=0
ctest --test-dir build/default -L editors --output-on-failure 2>&1 | tee build/default/editors-ctest.log || status=$?
[ "$status" -eq 0 ] || die "test-editors: ctest -L editors failed"
if grep -q 'Not Run\|Skipped' build/default/editors-ctest.log; then
  [ -z "${CI:-}" ] || die "test-editors: cases were skipped, and CI is set"
  say "SKIPPED: some editor cases (see above)"
fi
tenths=$(( ($(date +%s%N) - started) / 100000000 ))
say "the editor stage took $(( tenths / 10 )).$(( tenths % 10 )) s (wall clock, with the build check)"
