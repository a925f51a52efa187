#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The 32-bit Windows module and its tests (preset windows-x86): builds
# noise-reducer.vdf with mingw-w64 (the build itself checks its imports and
# exports: host/CMakeLists.txt), and runs the Windows test host against it
# under Wine, one test at a time.
#
# Under CI (CI set) every step must work. Elsewhere a machine that cannot get
# the cross compiler or Wine skips these tests with a message saying why.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
cd "$ROOT"

SUITE="the Windows module tests (noise-reducer.vdf under Wine)"
SUITE_NEEDS="install ${WINDOWS_PACKAGES[*]} ${WINE_PACKAGES[*]} (wine32 needs 'dpkg --add-architecture i386')"

if have_packages "${WINDOWS_PACKAGES[@]}" "${WINE_PACKAGES[@]}"; then
  :
else
  ensure_i386_architecture || skip_or_fail "the i386 architecture (for wine32) could not be enabled"
  # ensure_packages ends its shell on failure; keep ours to say what is skipped.
  (ensure_packages "${WINDOWS_PACKAGES[@]}" "${WINE_PACKAGES[@]}") ||
    skip_or_fail "${WINDOWS_PACKAGES[*]} ${WINE_PACKAGES[*]} could not be installed"
fi

# Wine without its debug channels, and without offers to install Mono or
# Gecko, which the tests do not need.
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
prefix=${WINEPREFIX:-$HOME/.wine}
if [ ! -f "$prefix/system.reg" ]; then
  say "preparing the Wine prefix $prefix (once)"
  wineboot --init >&2 || skip_or_fail "wine cannot start on this machine (wineboot --init failed)"
  wineserver -w || true
fi

windows_build
# The test preset runs one test at a time.
ctest --preset windows-x86
# Each Windows test program closes with "N passed, N failed".
log=build/windows-x86/Testing/Temporary/LastTest.log
if [ -f "$log" ]; then
  grep -E '^[0-9]+ passed, [0-9]+ failed$' "$log" | sed 's/^/==> windows test program: /' >&2 || true
fi
