#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# ./run.sh quality [goals | kinds | derive]: installs what scripts/quality.py
# needs (Debian's python3-numpy, python3-pil, python3-skimage, and ffmpeg for
# the H.264 noise), builds the tool and runs goals then kinds, or the mode
# named. Debian's /usr/bin/python3, which has those modules.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
cd "$ROOT"
modes=("$@")
[ ${#modes[@]} -gt 0 ] || modes=(goals kinds)
for m in "${modes[@]}"; do
  case "$m" in
    goals|kinds|derive) ;;
    *) die "unknown mode '$m' (goals, kinds or derive)" ;;
  esac
done
ensure_packages python3-numpy python3-pil python3-skimage ffmpeg
native_build
status=0
for m in "${modes[@]}"; do
  say "scripts/quality.py $m"
  /usr/bin/python3 scripts/quality.py "$m" || status=1
done
[ "$status" -eq 0 ] || die "a goal was missed (the lines marked MISSED above)"
say "every goal met"
