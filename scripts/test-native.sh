#!/usr/bin/env bash
# Native build (preset default) and its whole test suite, once per CPU level
# this machine has (the rows of the level table: portable, sse2, avx2, avx512
# on x86; portable, neon on 64-bit ARM), so that every kernel runs under every
# test. A level the build carries but this CPU lacks is reported as skipped.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
cd "$ROOT"
native_build
levels_tool=build/default/tests/core/cpu_levels
[ -x "$levels_tool" ] || die "missing $levels_tool (were the tests built?)"
levels=$("$levels_tool") || die "$levels_tool failed"
[ -n "$levels" ] || die "$levels_tool listed no CPU level"
for level in $levels; do
  say "native tests at CPU level $level"
  NOISE_REDUCER_CPU=$level ctest --preset default -j "$JOBS"
done
for level in $("$levels_tool" --missing); do
  say "SKIPPED: native tests at CPU level $level: this CPU does not have it"
done
