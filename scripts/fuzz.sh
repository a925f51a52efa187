#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds the libFuzzer targets (preset fuzz) and runs each for SECONDS
# (default 60), a few at a time. Each target starts from its committed seeds
# in fuzz/corpus/<target>/ plus what earlier runs here found (kept in
# build/fuzz/corpus/, never in the tree). A crash, a mismatch, a leak, a
# timeout or an allocation over the cap stops the run with the input's path.
#   FUZZ_JOBS=N      targets run at once (default: up to 4, at most the cores)
#   FUZZ_TARGETS="core raw"   only these targets
set -euo pipefail
. "$(dirname "$0")/lib.sh"
cd "$ROOT"

seconds=${1:-60}
case "$seconds" in
  ''|*[!0-9]*|0) die "SECONDS must be a whole number of seconds, at least 1 (got '$seconds')" ;;
esac

ensure_packages build-essential cmake pkg-config libpng-dev clang
# libFuzzer and the sanitizer runtimes belong to one clang release: install
# those of the clang the preset builds with ("Debian clang version 14.0.6").
clang_major=$(clang --version | sed -n '1s/.*clang version \([0-9][0-9]*\).*/\1/p')
[ -n "$clang_major" ] || die "cannot tell clang's version from: $(clang --version | head -1)"
ensure_packages "libfuzzer-$clang_major-dev" "libclang-rt-$clang_major-dev"
cmake --preset fuzz >&2
cmake --build --preset fuzz -j "$JOBS" >&2

bin=build/fuzz/fuzz
targets=()
for exe in "$bin"/fuzz_*; do
  [ -x "$exe" ] || continue
  name=${exe##*/fuzz_}
  if [ -n "${FUZZ_TARGETS:-}" ] && [[ " $FUZZ_TARGETS " != *" $name "* ]]; then continue; fi
  targets+=("$name")
done
[ ${#targets[@]} -gt 0 ] || die "no fuzz target was built (see $bin)"

parallel=${FUZZ_JOBS:-$(( JOBS < 4 ? JOBS : 4 ))}
[ "$parallel" -ge 1 ] || parallel=1
logs=build/fuzz/logs
mkdir -p "$logs" build/fuzz/artifacts
say "fuzzing ${targets[*]} for ${seconds} s each, $parallel at a time"

run_one() {
  local name=$1 work=build/fuzz/corpus/$1
  mkdir -p "$work"
  local dict=()
  [ -f "fuzz/$name.dict" ] && dict=(-dict="fuzz/$name.dict")
  # New inputs go to the first folder, the build's own; the seeds stay as
  # committed. -rss_limit_mb and -malloc_limit_mb bound memory per input.
  "$bin/fuzz_$name" "$work" "fuzz/corpus/$name" \
    -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2560 -malloc_limit_mb=1024 \
    -print_final_stats=1 -artifact_prefix="build/fuzz/artifacts/$name-" "${dict[@]}" \
    >"$logs/$name.log" 2>&1
}

pids=() names=() failed=()
wait_one() {
  # Waits for the oldest running target.
  local pid=${pids[0]} name=${names[0]}
  pids=("${pids[@]:1}") names=("${names[@]:1}")
  if ! wait "$pid"; then failed+=("$name"); fi
}
for name in "${targets[@]}"; do
  [ ${#pids[@]} -ge "$parallel" ] && wait_one
  run_one "$name" &
  pids+=($!) names+=("$name")
done
while [ ${#pids[@]} -gt 0 ]; do wait_one; done

# One line per target from libFuzzer's own figures.
printf '%-10s %12s %8s %8s %8s %9s\n' target executions exec/s cov ft corpus
for name in "${targets[@]}"; do
  log=$logs/$name.log
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  last=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  corp=$(sed -n 's/.* corp: \([0-9]*\/[0-9a-zA-Z]*\).*/\1/p' <<<"$last")
  printf '%-10s %12s %8s %8s %8s %9s\n' "$name" "${runs:-?}" "${rate:-?}" "${cov:-?}" "${ft:-?}" "${corp:-?}"
done

echo "fuzz: $(( ${#targets[@]} - ${#failed[@]} )) passed, ${#failed[@]} failed"
if [ ${#failed[@]} -gt 0 ]; then
  for name in "${failed[@]}"; do
    say "fuzz target $name failed; the end of $logs/$name.log:"
    tail -n 40 "$logs/$name.log" >&2
  done
  die "fuzzing found faults in: ${failed[*]}" \
    "(inputs under build/fuzz/artifacts/; replay with build/fuzz/fuzz/fuzz_NAME FILE)"
fi
say "fuzzing passed: ${#targets[@]} targets, ${seconds} s each"
