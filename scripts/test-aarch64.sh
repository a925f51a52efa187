#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The 64-bit ARM Linux build and its tests (preset linux-aarch64): cross-builds
# the core, the tool, the frei0r plug-in, the benchmark and the native suites
# with Debian's aarch64 cross compiler against the arm64 multiarch libraries,
# then runs the whole suite under qemu-aarch64 once per CPU level the build
# has (portable, neon), each forced through NOISE_REDUCER_CPU (the tests that
# reach no kernel once: scripts/lib.sh, at_every_cpu_level). The suite runs
# in full: every case of the kernel differential and of the property tests,
# the tool's end-to-end tests (the tool started through qemu), the hostile
# inputs and the plug-in's own tests.
#
# Under CI (CI set) every step must work. Elsewhere a machine that cannot get
# the cross compiler, the arm64 libraries or qemu skips these tests with a
# message saying why.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
cd "$ROOT"

SUITE="the aarch64 tests (the suite cross-built for ARM and run under qemu)"
SUITE_NEEDS="install ${AARCH64_PACKAGES[*]} ${QEMU_PACKAGES[*]}"
SUITE_NEEDS+=" (the :arm64 ones need 'dpkg --add-architecture arm64')"

if [ "$(uname -m)" = aarch64 ]; then
  say "test-aarch64: this machine is itself aarch64; test-native runs the suite at every level it has, neon included"
  exit 0
fi

if ! have_packages "${AARCH64_PACKAGES[@]}" || ! have_qemu_aarch64; then
  added_arm64=
  if command -v dpkg >/dev/null 2>&1 && ! dpkg --print-foreign-architectures | grep -qx arm64; then
    added_arm64=1
  fi
  ensure_architecture arm64 "the target's libraries" || skip_or_fail "the arm64 architecture could not be enabled"
  # ensure_packages ends its shell on failure; keep ours to say what is skipped.
  if ! (ensure_packages "${AARCH64_PACKAGES[@]}" &&
    { have_qemu_aarch64 || ensure_packages "${QEMU_PACKAGES[@]}"; }); then
    # An architecture whose package lists cannot be had would break every
    # later apt-get update: take it back when nothing of it got installed.
    if [ -n "$added_arm64" ] && ! dpkg-query -W -f='${Architecture}\n' 2>/dev/null | grep -qx arm64; then
      as_root dpkg --remove-architecture arm64 || true
    fi
    skip_or_fail "${AARCH64_PACKAGES[*]} ${QEMU_PACKAGES[*]} could not be installed"
  fi
fi
qemu=$(command -v qemu-aarch64 || command -v qemu-aarch64-static)

aarch64_build

levels_tool=build/linux-aarch64/tests/core/cpu_levels
[ -x "$levels_tool" ] || die "missing $levels_tool (were the tests built?)"
levels=$(env -u NOISE_REDUCER_CPU "$qemu" "$levels_tool") || die "$levels_tool failed under qemu"
grep -qx neon <<<"$levels" || die "the aarch64 build has no neon level (levels: $(tr '\n' ' ' <<<"$levels"))"

bench=build/linux-aarch64/bench/noise-reducer-bench
[ -x "$bench" ] || die "missing $bench (is libbenchmark-dev:arm64 installed?)"
"$qemu" "$bench" --benchmark_list_tests >/dev/null || die "$bench does not start under qemu"
say "benchmark built; it starts under qemu (whose timings say nothing about real ARM hardware)"

at_every_cpu_level linux-aarch64 "$qemu"
say "test-aarch64 took ${SECONDS} s"
