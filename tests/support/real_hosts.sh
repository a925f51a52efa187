# SPDX-License-Identifier: GPL-2.0-or-later
# What the cases in real hosts share (sourced by tests/frei0r_hosts/driver.sh
# and tests/editors/lib.sh): a missing host skipping a case, the tool's
# thresholds for a step of the levels' notation, and melt run again when it
# writes nothing. The sourcing script defines die MESSAGE (the case fails,
# exit 1) and sets REQUIRED_CASES (what the cases are called: "the host
# cases") and CASE_PREFIX (put before what a case says).

# WHAT is missing: the case is skipped (exit 77), or fails when the cases are
# required (NOISE_REDUCER_REQUIRE_HOSTS=1, the build option of that name,
# which CI sets).
missing() {  # WHAT
  if [ "${NOISE_REDUCER_REQUIRE_HOSTS:-0}" = 1 ]; then
    die "$1, and $REQUIRED_CASES are required (NOISE_REDUCER_REQUIRE_HOSTS)"
  fi
  printf 'SKIPPED: %s%s\n' "$CASE_PREFIX" "$1"
  exit 77
}

need_programs() {  # PROGRAM...
  local p
  for p in "$@"; do
    command -v "$p" >/dev/null 2>&1 || missing "$p is not on the PATH"
  done
}

# The tool's options for one step of the levels: LOW/HIGH as they stand,
# noise:SIGMA as --noise SIGMA, auto as the pair the tool's --estimate gives
# for the first frame of FRAMES alone (the plug-in measures its first frame
# and keeps the pair). One option or value a line.
tool_threshold_options() {  # STEP TOOL WIDTH HEIGHT FRAMES
  local step=$1 tool=$2 w=$3 h=$4 frames=$5 line
  case "$step" in
    noise:*) printf '%s\n' --noise "${step#noise:}" ;;
    auto)
      line=$(head -c $(( w * h * 4 )) "$frames" | "$tool" --estimate --size "${w}x$h" - | head -n 1)
      [[ $line =~ low\ ([0-9]+),\ high\ ([0-9]+) ]] || die "no thresholds in the tool's estimate: $line"
      printf '%s\n' --low "${BASH_REMATCH[1]}" --high "${BASH_REMATCH[2]}" ;;
    */*) printf '%s\n' --low "${step%/*}" --high "${step#*/}" ;;
    *) die "unknown levels '$step' (LOW/HIGH, noise:SIGMA or auto)" ;;
  esac
}

# melt 7.12 now and then writes nothing, whatever the filters (as often with
# no frei0r filter at all, or with one that only copies its frame): its
# avformat consumer starts its thread before it marks itself running
# (pthread_create, then running=1), and that thread writes frames only while
# running is set. When the new thread runs first, as it may with more jobs
# than cores, it finds running unset, writes no frame, closes the empty file
# and marks the consumer stopped (running=0). If it gets that far before the
# starting thread sets running=1, the consumer says it runs and has no
# thread: melt writes nothing and never ends, its main thread alone polling
# in main(). Otherwise melt exits 0 at once with an empty file. On 2 cores,
# 4 runs at once, about 1 run in 8 to 35 writes nothing and 1 in 80 to 150
# hangs, and runs in a row may all write nothing while the machine is
# busiest. So COMMAND, which runs melt to write OUT and is stopped (exit 124)
# when it hangs, is run again a second later when it wrote nothing, having
# exited 0 or been stopped, 5 runs at most (a project melt cannot load fails
# after its fifth; 4 hangs would outlast a case's timeout); a run that wrote
# anything, or failed otherwise, is never made again. Its output goes to LOG;
# its exit status is left in melt_status.
melt_until_it_writes() {  # OUT LOG COMMAND...
  local out=$1 log=$2 attempt
  shift 2
  for attempt in 1 2 3 4 5; do
    [ "$attempt" -eq 1 ] || sleep 1
    melt_status=0
    rm -f "$out"
    "$@" >"$log" 2>&1 || melt_status=$?
    { [ "$melt_status" -eq 0 ] || [ "$melt_status" -eq 124 ]; } && [ ! -s "$out" ] || break
    printf '%smelt wrote nothing (exit %s, run %s of 5)\n' "$CASE_PREFIX" "$melt_status" "$attempt" >&2
  done
}
