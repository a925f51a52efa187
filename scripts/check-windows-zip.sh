#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Checks noise-reducer-VERSION-windows-x64.zip as a user gets it, unpacked
# into a temporary folder: exactly the files it should hold; the three
# copies of the DLL the same; the DLL and the tool 64-bit PE images that
# import only KERNEL32.dll and msvcrt.dll (cmake/check_module_binary.cmake),
# the DLL exporting the nine f0r_* entries and nothing else; licence texts
# that are not empty; and, under Wine, the tool's --version naming VERSION.
#
#   scripts/check-windows-zip.sh ZIP VERSION
set -euo pipefail
. "$(dirname "$0")/lib.sh"
cd "$ROOT"

[ $# -eq 2 ] || die "usage: $0 ZIP VERSION"
zip=$1 version=$2
name=noise-reducer-$version-windows-x64
fail() { die "$(basename "$zip"): $*"; }

unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
unzip -q "$zip" -d "$unpacked" || fail "cannot be unpacked"
top=$unpacked/$name

expected=$(
  sed 's|^|'"$name"'/|' <<TXT | sort
Kdenlive/bin/data/kdenlive/effects/noise-reducer.xml
Kdenlive/lib/frei0r-1/noise-reducer.dll
README-Windows.txt
Shotcut/lib/frei0r-1/noise-reducer.dll
$(cd frei0r/editors/shotcut && find noise_reducer -type f | sed 's|^|Shotcut/share/shotcut/qml/filters/|')
licenses/GPL-2.txt
licenses/gcc-runtime-copyright.txt
licenses/libpng-LICENSE.txt
licenses/mingw-w64-copyright.txt
licenses/noise-reducer-COPYING.txt
licenses/zlib-copyright.txt
noise-reducer.dll
noise-reducer.exe
TXT
)
files=$(cd "$unpacked" && find . -type f | sed 's|^\./||' | sort)
[ "$files" = "$expected" ] || fail "holds"$'\n'"$files"$'\n'"instead of"$'\n'"$expected"

for copy in Shotcut/lib/frei0r-1 Kdenlive/lib/frei0r-1; do
  cmp -s "$top/noise-reducer.dll" "$top/$copy/noise-reducer.dll" || fail "$copy/noise-reducer.dll is another DLL"
done
for f in "$top"/licenses/*; do
  [ -s "$f" ] || fail "licenses/$(basename "$f") is empty"
done
grep -q "noise-reducer $version" "$top/README-Windows.txt" || fail "README-Windows.txt does not name version $version"

objdump=x86_64-w64-mingw32-objdump
exports="f0r_construct;f0r_deinit;f0r_destruct;f0r_get_param_info;f0r_get_param_value;f0r_get_plugin_info"
exports+=";f0r_init;f0r_set_param_value;f0r_update"
cmake -DMODULE="$top/noise-reducer.dll" -DOBJDUMP=$objdump -DFORMAT=pei-x86-64 "-DEXPORTS=$exports" \
  -P cmake/check_module_binary.cmake >&2 || fail "noise-reducer.dll is not fit to ship"
cmake -DMODULE="$top/noise-reducer.exe" -DOBJDUMP=$objdump -DFORMAT=pei-x86-64 -DKIND=exe \
  -P cmake/check_module_binary.cmake >&2 || fail "noise-reducer.exe is not fit to ship"

export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX=${NOISE_REDUCER_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/noise-reducer/windows-x64/wine-prefix}
mkdir -p "$WINEPREFIX"
shown=$(wine "$top/noise-reducer.exe" --version | head -1 | tr -d '\r')
[ "$shown" = "noise-reducer $version" ] || fail "noise-reducer.exe --version says '$shown', not 'noise-reducer $version'"
say "$(basename "$zip"): the files, the imports, the nine exports and '$shown' as they must be"
