#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# ./run.sh package: builds the Debian package noise-reducer_<version>-<revision>_<arch>.deb
# in the default build (cpack -G DEB), checks it and prints its path.
#
# The check, on the package as built (unpacked with dpkg-deb -x into a
# temporary folder, never installed): lintian finds no error and no warning
# (its full report, info and pedantic tags too, is printed); the files it
# holds and nothing else; a Depends line that names the package of every
# library the two binaries link; the unpacked tool runs and writes the same
# bytes as the tool in the build; the unpacked plug-in exports the frei0r
# entries only.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
cd "$ROOT"

case "${1:-}" in
  -h|--help) exec bash "$ROOT/run.sh" package --help ;;  # run.sh's table holds the text
  '') ;;
  *) die "unexpected argument '$1' (try --help)" ;;
esac

# cpack's DEB generator needs dpkg-deb, and dpkg-shlibdeps (dpkg-dev) for
# the Depends line; lintian checks the result.
ensure_packages dpkg-dev file lintian
native_build
build=$ROOT/build/default
arch=$(dpkg --print-architecture)
rm -f "$build"/noise-reducer_*.deb
say "making the Debian package"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$build" >&2
debs=("$build"/noise-reducer_*_"$arch".deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || die "cpack did not make one noise-reducer_*_$arch.deb in $build"
deb=${debs[0]}

fail() { die "$(basename "$deb"): $*"; }
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT

# Debian's conventions, as lintian knows them: no error and no warning.
say "lintian $(basename "$deb")"
lintian_status=0
lintian --display-info --pedantic --display-experimental --fail-on error,warning "$deb" >&2 || lintian_status=$?
[ "$lintian_status" -eq 0 ] || fail "lintian reports errors or warnings (exit status $lintian_status; its report is above)"

# No maintainer scripts: the package needs none, and a postrm would keep it
# in dpkg's state "rc" after apt remove.
control_members=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||; /^$/d' | sort | tr '\n' ' ')
[ "$control_members" = "control md5sums " ] || fail "has control members $control_members(only control and md5sums expected)"

# Exactly these files (folders aside).
expected_files=$(sort <<'TXT'
./usr/bin/noise-reducer
./usr/lib/frei0r-1/noise-reducer.so
./usr/share/doc/noise-reducer/README.md
./usr/share/doc/noise-reducer/changelog.Debian.gz
./usr/share/doc/noise-reducer/copyright
./usr/share/kdenlive/effects/noise-reducer.xml
./usr/share/lintian/overrides/noise-reducer
./usr/share/man/man1/noise-reducer.1.gz
./usr/share/shotcut/qml/filters/noise_reducer/meta.qml
./usr/share/shotcut/qml/filters/noise_reducer/panel.js
./usr/share/shotcut/qml/filters/noise_reducer/ui.qml
TXT
)
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $NF}' | sort)
[ "$files" = "$expected_files" ] || fail "holds"$'\n'"$files"$'\n'"instead of"$'\n'"$expected_files"

dpkg-deb -x "$deb" "$unpacked"
tool=$unpacked/usr/bin/noise-reducer
plugin=$unpacked/usr/lib/frei0r-1/noise-reducer.so
[ -x "$tool" ] || fail "usr/bin/noise-reducer is not executable"
file -b "$plugin" | grep -q 'ELF .* shared object' || fail "usr/lib/frei0r-1/noise-reducer.so is not a shared object"

# Depends must name the package that ships each library the binaries need.
depends=$(dpkg-deb -f "$deb" Depends)
[ -n "$depends" ] || fail "has no Depends line"
depend_names=$(tr ',|' '\n\n' <<<"$depends" | sed 's/^ *//; s/[ (].*//' | sort -u)
owner_of() {
  # dpkg knows a library by one of its names: as linked, or under /usr.
  local p
  for p in "$1" "/usr$1" "${1#/usr}" "$(readlink -f "$1")"; do
    dpkg -S "$p" 2>/dev/null | head -1 | cut -d: -f1 && return 0
  done
  return 1
}
for binary in "$tool" "$plugin"; do
  for lib in $(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    path=$(ldconfig -p | awk -v l="$lib" '$1 == l && !found {print $NF; found = 1}')
    [ -n "$path" ] || fail "$(basename "$binary") needs $lib, which this machine does not have"
    owner=$(owner_of "$path") || fail "no Debian package owns $path ($lib)"
    grep -Fxq "$owner" <<<"$depend_names" || fail "links $lib (package $owner), but Depends is: $depends"
    say "$(basename "$binary") links $lib from $owner: in Depends"
  done
done

# The unpacked tool runs, and gives the build's bytes for a frame.
"$tool" --version >/dev/null || fail "the unpacked tool does not run"
frames=$build/tests/frei0r/frei0r_test_frames
if [ -x "$frames" ]; then
  "$frames" 33 17 2 3 >"$unpacked/in.bgra"
  "$tool" -q --size 33x17 --low 8 --high 64 "$unpacked/in.bgra" "$unpacked/packaged.bgra"
  "$build/cli/noise-reducer" -q --size 33x17 --low 8 --high 64 "$unpacked/in.bgra" "$unpacked/built.bgra"
  cmp -s "$unpacked/packaged.bgra" "$unpacked/built.bgra" || fail "the unpacked tool writes other bytes than the built one"
fi

# The plug-in was stripped on the way in; its entries must still be there.
cmake -DPLUGIN="$plugin" -DNM=nm -P tests/frei0r/check_exports.cmake >/dev/null ||
  fail "the unpacked plug-in does not export exactly the frei0r entries"

say "$(basename "$deb"): $(dpkg-deb -f "$deb" Installed-Size) KiB installed; Depends: $depends"
# As root there may be no sudo (a minimal Debian): say the command that works.
sudo=sudo
[ "$(id -u)" -eq 0 ] && sudo=
say "the Debian package is built and checked; install it with: ${sudo:+$sudo }apt install $deb"
printf '%s\n' "$deb"
