#!/usr/bin/env bash
# The whole native test suite under AddressSanitizer and
# UndefinedBehaviorSanitizer (preset asan), once per CPU level this machine
# has, each forced through NOISE_REDUCER_CPU.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
cd "$ROOT"

ensure_packages "${NATIVE_PACKAGES[@]}"
cmake --preset asan >&2
cmake --build --preset asan -j "$JOBS" >&2

# Every finding is fatal; leaks count as findings.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

query=build/asan/tests/core/cpu_levels
[ -x "$query" ] || die "test-asan: $query was not built"
mapfile -t levels < <(env -u NOISE_REDUCER_CPU "$query")
[ ${#levels[@]} -gt 0 ] || die "test-asan: $query named no CPU level"
say "sanitizer runs for CPU levels: ${levels[*]}"

summary=()
for level in "${levels[@]}"; do
  say "ctest under the sanitizers, NOISE_REDUCER_CPU=$level"
  log=build/asan/ctest-$level.log
  if ! NOISE_REDUCER_CPU=$level ctest --preset asan -j "$JOBS" 2>&1 | tee "$log"; then
    die "test-asan: the suite failed under the sanitizers at CPU level $level (log: $log)"
  fi
  summary+=("$level: $(grep -E 'tests passed' "$log" | tail -1)")
done
for line in "${summary[@]}"; do say "sanitizers, $line"; done
for level in $(env -u NOISE_REDUCER_CPU "$query" --missing); do
  say "SKIPPED: sanitizer runs at CPU level $level: this CPU does not have it"
done
