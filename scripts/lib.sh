# SPDX-License-Identifier: GPL-2.0-or-later
# Shared helpers for run.sh and the scripts beside this file. Sourced, not run.

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
JOBS=$(nproc 2>/dev/null || echo 2)

say() { printf '==> %s\n' "$*" >&2; }
# Ends the script with a message that names it (run.sh, test-hosts.sh, ...).
die() { printf '%s: %s\n' "$(basename "$0")" "$*" >&2; exit 1; }

# A suite this machine cannot run: under CI (CI set) that is a failure;
# elsewhere the suite is skipped, saying why and what would let it run, and
# the script ends. The script sets SUITE (what did not run) and SUITE_NEEDS
# (what to do about it).
skip_or_fail() {  # REASON
  if [ -n "${CI:-}" ]; then
    die "$1; CI is set, so $SUITE must run"
  fi
  say "SKIPPED: $SUITE did not run: $1"
  say "to run them, $SUITE_NEEDS and run ./run.sh test again"
  exit 0
}

# True when every named Debian package is installed.
have_packages() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || return 1
  done
}

# Runs a command as root: directly when we are root, through sudo otherwise.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"
  elif command -v sudo >/dev/null 2>&1; then sudo "$@"
  else return 1
  fi
}

APT_UPDATED=${APT_UPDATED:-}
apt_update_once() {
  [ -n "$APT_UPDATED" ] && return 0
  as_root apt-get update -q >&2 || return 1
  APT_UPDATED=1
}

# Installs the missing packages among those named, or fails with a message
# that lists them. A first argument --no-install-recommends installs only
# what they depend on.
ensure_packages() {
  local options=() missing=() p
  if [ "${1:-}" = --no-install-recommends ]; then options+=("$1"); shift; fi
  for p in "$@"; do have_packages "$p" || missing+=("$p"); done
  [ ${#missing[@]} -eq 0 ] && return 0
  if ! command -v apt-get >/dev/null 2>&1; then
    die "missing packages: ${missing[*]} (install them with your package manager)"
  fi
  say "installing ${missing[*]}"
  if ! { apt_update_once &&
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${options[@]}" "${missing[@]}" >&2; }; then
    die "could not install: ${missing[*]}; install them as root (apt-get install ${missing[*]}) and try again"
  fi
}

# What the native build needs.
NATIVE_PACKAGES=(build-essential cmake pkg-config libpng-dev libgtest-dev libgmock-dev libbenchmark-dev
  frei0r-plugins-dev)

native_build() {  # [CMAKE-OPTION...]
  ensure_packages "${NATIVE_PACKAGES[@]}"
  cmake --preset default "$@" >&2
  cmake --build --preset default -j "$JOBS" >&2
}

# For a suite of real-host cases: installs the hosts' packages (without
# recommends) or skips the suite (fails it under CI), then the native build,
# whose cases fail rather than skip a missing host under CI
# (NOISE_REDUCER_REQUIRE_HOSTS). The caller sets SUITE and SUITE_NEEDS.
host_suite_build() {  # PACKAGE...
  # ensure_packages ends its shell on failure; keep ours to say what is skipped.
  (ensure_packages --no-install-recommends "$@") || skip_or_fail "$* could not be installed"
  local require=OFF
  [ -n "${CI:-}" ] && require=ON
  native_build -DNOISE_REDUCER_REQUIRE_HOSTS=$require
}

# What the 32-bit Windows module needs (preset windows-x86), and Wine to run
# its tests; wine32 is an i386 package.
WINDOWS_PACKAGES=(cmake g++-mingw-w64-i686)
WINE_PACKAGES=(wine wine32)

# Lets apt install packages of architecture ARCH (i386, arm64) beside the
# machine's own: ensure_architecture ARCH WHAT-FOR.
ensure_architecture() {
  command -v dpkg >/dev/null 2>&1 || return 1
  [ "$(dpkg --print-architecture)" = "$1" ] && return 0
  dpkg --print-foreign-architectures | grep -qx "$1" && return 0
  say "enabling the $1 architecture (for $2)"
  as_root dpkg --add-architecture "$1" || return 1
  APT_UPDATED=
}

# Lets apt install i386 packages on a 64-bit Debian or Ubuntu.
ensure_i386_architecture() { ensure_architecture i386 wine32; }

windows_build() {
  ensure_packages "${WINDOWS_PACKAGES[@]}"
  cmake --preset windows-x86 >&2
  cmake --build --preset windows-x86 -j "$JOBS" "$@" >&2
}

# What the 64-bit ARM Linux cross build needs (preset linux-aarch64): the
# cross compiler, the target's libraries from the arm64 architecture, frei0r.h
# (the same for every architecture) and qemu's user-mode emulator to run what
# it builds.
AARCH64_PACKAGES=(cmake g++-aarch64-linux-gnu libpng-dev:arm64 libgtest-dev:arm64 libgmock-dev:arm64
  libbenchmark-dev:arm64 frei0r-plugins-dev)
QEMU_PACKAGES=(qemu-user)

# True when qemu-aarch64 (from qemu-user or qemu-user-static) is there.
have_qemu_aarch64() {
  command -v qemu-aarch64 >/dev/null 2>&1 || command -v qemu-aarch64-static >/dev/null 2>&1
}

aarch64_build() {
  cmake --preset linux-aarch64 >&2
  cmake --build --preset linux-aarch64 -j "$JOBS" "$@" >&2
}

# Runs a build's test suite once per CPU level it has (the rows of the level
# table that tests/core/cpu_levels lists: portable, sse2, avx2, avx512 on
# x86; portable, neon on 64-bit ARM), each forced through NOISE_REDUCER_CPU,
# so that every kernel runs under every test. The tests labelled
# level-independent reach no kernel: they run once, after. The frei0r host
# cases (label frei0r-hosts) are test-hosts.sh's. A level the build has but
# this CPU lacks is reported as skipped. Each run's output is kept in
# build/PRESET/ctest-LEVEL.log.
#   at_every_cpu_level PRESET [EMULATOR...]
at_every_cpu_level() {
  local preset=$1
  shift
  local query=build/$preset/tests/core/cpu_levels
  [ -x "$query" ] || die "missing $query (were the tests built?)"
  local listed levels
  listed=$(env -u NOISE_REDUCER_CPU "$@" "$query") || die "$query failed"
  read -ra levels <<<"$(tr '\n' ' ' <<<"$listed")"
  [ ${#levels[@]} -gt 0 ] || die "$query listed no CPU level"
  say "$preset: the suite at CPU levels ${levels[*]}, then the level-independent tests once"

  local summary=() level
  for level in "${levels[@]}"; do
    say "$preset tests at CPU level $level"
    ctest_logged "$preset" "$level" env NOISE_REDUCER_CPU="$level" \
      ctest --preset "$preset" -j "$JOBS" -LE '^(level-independent|frei0r-hosts|editors)$'
  done
  say "$preset tests that reach no kernel, once"
  ctest_logged "$preset" level-independent env -u NOISE_REDUCER_CPU \
    ctest --preset "$preset" -j "$JOBS" -L '^level-independent$'
  for level in "${summary[@]}"; do say "$preset, $level"; done
  for level in $(env -u NOISE_REDUCER_CPU "$@" "$query" --missing); do
    say "SKIPPED: $preset tests at CPU level $level: this CPU does not have it"
  done
}

# Runs COMMAND with its output shown and kept in build/PRESET/ctest-RUN.log,
# adds ctest's "tests passed" line to the caller's summary, and dies when the
# command fails.
ctest_logged() {  # PRESET RUN COMMAND...
  local preset=$1 run=$2
  shift 2
  local log=build/$preset/ctest-$run.log
  if "$@" 2>&1 | tee "$log"; [ "${PIPESTATUS[0]}" -ne 0 ]; then
    die "the $preset suite failed ($run; log: $log)"
  fi
  summary+=("$run: $(grep -E 'tests passed' "$log" | tail -1)")
}
