#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# ./run.sh package, for 64-bit Windows: builds the windows-x64 preset's
# noise-reducer.exe and noise-reducer.dll, lays them out in
# noise-reducer-VERSION-windows-x64.zip (in build/windows-x64) beside the
# editors' description files, README-Windows.txt and the licence texts of
# everything inside, checks the zip (scripts/check-windows-zip.sh) and
# prints its path.
#
# Under CI (CI set) every step must work. Elsewhere a machine that cannot get
# the cross compiler says so and makes no zip.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/windows64-deps.sh"
cd "$ROOT"

case "${1:-}" in
  -h|--help)
    cat <<'TXT'
usage: scripts/package-windows.sh

Builds noise-reducer-<version>-windows-x64.zip in build/windows-x64: the
tool noise-reducer.exe, the frei0r plug-in noise-reducer.dll (for ffmpeg,
and in the folders Shotcut and Kdenlive load it from, with their panels),
README-Windows.txt and the licences; checks it and prints its path.
TXT
    exit 0 ;;
  '') ;;
  *) die "unexpected argument '$1' (try --help)" ;;
esac

SUITE="the Windows zip"
SUITE_NEEDS="install ${WIN64_PACKAGES[*]} and add deb-src entries for your Debian mirror"
(ensure_packages "${WIN64_PACKAGES[@]}") || skip_or_fail "${WIN64_PACKAGES[*]} could not be installed"
ensure_deb_src || skip_or_fail "no deb-src entries could be added for this machine's mirrors"
libpng=$(libpng_prefix) || die "no libpng for Windows"

NOISE_REDUCER_WINDOWS_LIBPNG=$libpng cmake --preset windows-x64 >&2
cmake --build --preset windows-x64 -j "$JOBS" --target noise-reducer noise_reducer_frei0r >&2
build=$ROOT/build/windows-x64
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || die "no project version in $build/CMakeCache.txt"
name=noise-reducer-$version-windows-x64

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
top=$stage/$name
dll=$build/frei0r/noise-reducer.dll
mkdir -p "$top/licenses" "$top/Shotcut/lib/frei0r-1" "$top/Shotcut/share/shotcut/qml/filters" \
  "$top/Kdenlive/lib/frei0r-1" "$top/Kdenlive/bin/data/kdenlive/effects"
cp "$build/cli/noise-reducer.exe" "$dll" "$top/"
cp "$dll" "$top/Shotcut/lib/frei0r-1/"
cp -r frei0r/editors/shotcut/noise_reducer "$top/Shotcut/share/shotcut/qml/filters/"
cp "$dll" "$top/Kdenlive/lib/frei0r-1/"
cp frei0r/editors/kdenlive/noise-reducer.xml "$top/Kdenlive/bin/data/kdenlive/effects/"
# Text files with Windows line ends, for every editor Windows has.
crlf() { sed 's/\r$//; s/$/\r/' "$1" >"$2"; }
sed "s/@VERSION@/$version/" packaging/windows/README-Windows.txt >"$stage/readme"
crlf "$stage/readme" "$top/README-Windows.txt"
crlf LICENSE "$top/licenses/noise-reducer-COPYING.txt"
crlf /usr/share/common-licenses/GPL-2 "$top/licenses/GPL-2.txt"
crlf "$libpng/licenses/libpng-LICENSE.txt" "$top/licenses/libpng-LICENSE.txt"
crlf /usr/share/doc/libz-mingw-w64/copyright "$top/licenses/zlib-copyright.txt"
crlf /usr/share/doc/mingw-w64-x86-64-dev/copyright "$top/licenses/mingw-w64-copyright.txt"
crlf /usr/share/doc/gcc-mingw-w64-base/copyright "$top/licenses/gcc-runtime-copyright.txt"

zip=$build/$name.zip
rm -f "$zip"
(cd "$stage" && TZ=UTC zip -q -r -X "$zip" "$name")
bash scripts/check-windows-zip.sh "$zip" "$version" >&2
say "$(basename "$zip"): $(stat -c %s "$zip") bytes, checked"
printf '%s\n' "$zip"
