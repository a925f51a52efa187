#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds the 32-bit Windows module noise-reducer.vdf (preset windows-x86,
# mingw-w64 i686) and prints where it lies. The build itself fails when the
# module imports a DLL other than KERNEL32.dll and msvcrt.dll or exports
# anything but its three entries.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
cd "$ROOT"

case "${1:-}" in
  -h|--help) exec bash "$ROOT/run.sh" module --help ;;  # run.sh's table holds the text
  '') ;;
  *) die "unexpected argument '$1' (try --help)" ;;
esac

windows_build --target noise_reducer_module
module="$ROOT/build/windows-x86/host/noise-reducer.vdf"
[ -f "$module" ] || die "the build did not produce $module"
say "the VirtualDub plug-in is built; copy it into VirtualDub's plugins folder:"
printf '%s\n' "$module"
