#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The threaded parts under ThreadSanitizer (preset tsan), at this machine's
# best CPU level: the plug-in's whole suite (the band pool, instances on
# threads, frames cut into bands, the plug-in loaded as a host loads it) but
# for the forking host, whose children start threads again, which
# ThreadSanitizer does not support after a fork with threads; and the tool's stream tests (its library's streams at 1, 2, 7 and 16
# workers from files, pipes and memory; the tool run on files and pipes at
# several thread counts). Any report fails the run: the test processes and
# the tool runs they start exit with 66 at the first one.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
cd "$ROOT"

ensure_packages "${NATIVE_PACKAGES[@]}"
cmake --preset tsan >&2
# Only what the cases below run.
cmake --build --preset tsan -j "$JOBS" --target frei0r_tests frei0r_load_tests noise_reducer_frei0r cli_tests \
  noise-reducer >&2

export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:exitcode=66:second_deadlock_stack=1}
cases='^(BandPool|Frei0rPlugin|LoadedPlugin)\.|^RawStream\.|^Tool\.(EveryThreadCountGivesTheSameBytes|FiltersRawStreamsFrameByFrame|AutoOnARawStreamIsFixedByItsFirstFrames|StreamOutputKeepsTheFramesBeforeAnError)$'
summary=()
ctest_logged tsan threads ctest --preset tsan -j "$JOBS" -R "$cases" -E '^LoadedPlugin\.AHostThatForks'
say "tsan, ${summary[0]}"
