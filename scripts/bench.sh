#!/usr/bin/env bash
# Builds (preset default) and runs noise-reducer-bench on one CPU core: every
# CPU level this machine has at 640x480, 1920x1080 and 3840x2160, with one
# memcpy of the frame as the anchor. Arguments go to the benchmark, e.g.
#   ./run.sh bench --benchmark_filter=1920x1080
# NOISE_REDUCER_CPU=LEVEL limits the levels to LEVEL and below.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
cd "$ROOT"
native_build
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
