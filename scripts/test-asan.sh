#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The whole native test suite under AddressSanitizer and
# UndefinedBehaviorSanitizer (preset asan), once per CPU level this machine
# has, each forced through NOISE_REDUCER_CPU; the tests that reach no kernel
# run once (scripts/lib.sh, at_every_cpu_level).
set -euo pipefail
. "$(dirname "$0")/lib.sh"
cd "$ROOT"

ensure_packages "${NATIVE_PACKAGES[@]}"
cmake --preset asan >&2
cmake --build --preset asan -j "$JOBS" >&2

# Every finding is fatal; leaks count as findings.
asan_options=detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1
export ASAN_OPTIONS=${ASAN_OPTIONS:-$asan_options}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

at_every_cpu_level asan
