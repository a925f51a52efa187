#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds (preset default) and runs noise-reducer-bench on one CPU core: every
# CPU level this machine has at 640x480, 1920x1080 and 3840x2160, with one
# memcpy of the frame as the anchor. Arguments go to the benchmark, e.g.
#   ./run.sh bench --benchmark_filter=1920x1080
# NOISE_REDUCER_CPU=LEVEL limits the levels to LEVEL and below.
#
#   ./run.sh bench --versus-ffmpeg
# instead times the tool on a 1920x1080 raw stream of 60 frames (the sample
# photo with noise, made by ffmpeg) from a file to /dev/null, with all cores,
# side by side with ffmpeg's removegrain=1:1:1 on the same stream.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
cd "$ROOT"
native_build

# The stream's folder (about 475 MiB), removed however the script ends. The
# trap runs after versus_ffmpeg has returned, so the name is global.
stream_dir=
remove_stream_dir() { [ -z "$stream_dir" ] || rm -rf -- "$stream_dir"; }

versus_ffmpeg() {
  command -v ffmpeg >/dev/null 2>&1 || ensure_packages ffmpeg
  local tool=build/default/cli/noise-reducer
  [ -x "$tool" ] || die "missing $tool"
  trap remove_stream_dir EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  stream_dir=$(mktemp -d)
  local stream=$stream_dir/stream-1920x1080.bgra
  say "making $stream: 60 frames of samples/coffee.png with noise"
  ffmpeg -v error -loop 1 -i samples/coffee.png -vf "scale=1920:1080,noise=alls=14:allf=t" \
    -frames:v 60 -f rawvideo -pix_fmt bgra -y "$stream"
  cat "$stream" >/dev/null  # into the page cache for both
  local run
  for run in 1 2 3; do
    say "run $run"
    /usr/bin/env time -f "noise-reducer (--threads default, $(nproc) cores): %e s" \
      "$tool" --size 1920x1080 -q "$stream" /dev/null
    /usr/bin/env time -f "ffmpeg removegrain=1:1:1, bgra out: %e s" \
      ffmpeg -v error -f rawvideo -pix_fmt bgra -s 1920x1080 -i "$stream" \
      -vf removegrain=1:1:1 -f rawvideo -pix_fmt bgra -y /dev/null
    /usr/bin/env time -f "ffmpeg removegrain=1:1:1, planar out: %e s" \
      ffmpeg -v error -f rawvideo -pix_fmt bgra -s 1920x1080 -i "$stream" \
      -vf removegrain=1:1:1 -f rawvideo -y /dev/null
  done
}

if [ "${1:-}" = --versus-ffmpeg ]; then
  [ -x /usr/bin/time ] || ensure_packages time
  versus_ffmpeg
  exit 0
fi

bench=build/default/bench/noise-reducer-bench
[ -x "$bench" ] || die "missing $bench (is libbenchmark-dev installed?)"
# One core, the same one for every case; the last core is the least likely to
# be busy with interrupts.
pin=()
if command -v taskset >/dev/null 2>&1; then
  core=$(( $(nproc) - 1 ))
  pin=(taskset -c "$core")
  say "running on CPU core $core"
fi
exec "${pin[@]}" "$bench" "$@"
