#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# 64-bit Windows (preset windows-x64), under Wine: builds the core at every
# x86 level, noise-reducer.dll and noise-reducer.exe with mingw-w64 (the build
# checks what each imports and exports), and then
#   - the Windows test programs, one at a time: the kernels against the
#     portable core, and a frei0r host of our own loading the DLL;
#   - ffmpeg.exe, cross-built from Debian's source, as the real host: the
#     ffmpeg cases of tests/frei0r_hosts, each output compared with what the
#     Linux tool writes for it;
#   - noise-reducer.exe against the Linux tool on PNG pictures and raw
#     streams (files, redirected files and pipes) at every CPU level;
#   - the tool's process suites (tests/cli, tests/hardening) run against
#     noise-reducer.exe, but for the cases that rest on what only POSIX
#     systems have (signals, rlimits, FIFOs, ptys, /dev/full, pipe sizes).
# libpng and ffmpeg.exe are built once per source version and kept in
# ${XDG_CACHE_HOME:-$HOME/.cache}/noise-reducer/windows-x64 (with the Wine
# prefix of these tests).
#
# Under CI (CI set) every step must work. Elsewhere a machine that cannot get
# the cross compiler or Wine skips these tests with a message saying why.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/windows64-deps.sh"
cd "$ROOT"

SUITE="the 64-bit Windows tests (noise-reducer.dll and noise-reducer.exe under Wine)"
SUITE_NEEDS="install ${WIN64_PACKAGES[*]} and add deb-src entries for your Debian mirror"

(ensure_packages "${WIN64_PACKAGES[@]}" "${NATIVE_PACKAGES[@]}") ||
  skip_or_fail "${WIN64_PACKAGES[*]} could not be installed"
# The Linux ffmpeg makes the photo inputs of the host cases.
(ensure_packages --no-install-recommends ffmpeg) || skip_or_fail "ffmpeg could not be installed"
ensure_deb_src || skip_or_fail "no deb-src entries could be added for this machine's mirrors"

started=$SECONDS
libpng=$(libpng_prefix) || die "no libpng for Windows"
ffmpeg_dir=$(ffmpeg_prefix) || die "no ffmpeg.exe"
say "libpng and ffmpeg.exe ready in $((SECONDS - started)) s: $libpng, $ffmpeg_dir"

export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX=${NOISE_REDUCER_WINEPREFIX:-$WIN64_CACHE/wine-prefix}
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  say "preparing the Wine prefix $WINEPREFIX (once)"
  mkdir -p "$WINEPREFIX"
  wineboot --init >&2 || skip_or_fail "wine cannot start on this machine (wineboot --init failed)"
  wineserver -w || true
fi
wine=$(command -v wine)

say "building the windows-x64 preset"
NOISE_REDUCER_WINDOWS_LIBPNG=$libpng cmake --preset windows-x64 >&2
cmake --build --preset windows-x64 -j "$JOBS" >&2
win=$ROOT/build/windows-x64
exe=$win/cli/noise-reducer.exe
dll_dir=$win/frei0r

# The Linux side the Windows builds are compared with: the tool, the test
# frames and the tool's process suites.
cmake --preset default >&2
cmake --build --preset default -j "$JOBS" --target noise-reducer frei0r_test_frames cpu_levels cli_tests \
  hardening_tool_tests >&2
native=$ROOT/build/default
linux_tool=$native/cli/noise-reducer

say "the Windows test programs, one at a time"
ctest --preset windows-x64

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

say "ffmpeg.exe with noise-reducer.dll: the ffmpeg cases of tests/frei0r_hosts"
# ffmpeg on Windows finds the DLL through FREI0R_PATH only, a Windows path.
# A case takes seconds. Now and then Wine deadlocks as ffmpeg.exe's
# threads end (one waits in glibc's pthread_exit for the loader's lock): so
# each run has a time limit, and timeout stops Wine's whole process group.
case_seconds=120
mkdir -p "$work/bin"
cat >"$work/bin/ffmpeg" <<SH
#!/bin/sh
FREI0R_PATH='$(winepath -w "$dll_dir")' timeout -k 10 $case_seconds "$wine" "$ffmpeg_dir/bin/ffmpeg.exe" "\$@"
status=\$?
if [ \$status -eq 124 ] || [ \$status -eq 137 ]; then
  echo "ffmpeg.exe did not finish within $case_seconds s and was stopped" >&2
fi
exit \$status
SH
chmod +x "$work/bin/ffmpeg"
export NOISE_REDUCER_TOOL=$linux_tool
export NOISE_REDUCER_TEST_FRAMES=$native/tests/frei0r/frei0r_test_frames
export NOISE_REDUCER_SAMPLE=$ROOT/samples/coffee.png
export HOST_INPUTS=$work/inputs GST_REGISTRY=$work/gst-registry.bin NOISE_REDUCER_REQUIRE_HOSTS=1
driver=tests/frei0r_hosts/driver.sh
mapfile -t cases < <(grep -E '^ffmpeg' tests/frei0r_hosts/cases.txt)
inputs=()
for line in "${cases[@]}"; do
  read -r _ size frames kind _ <<<"$line"
  inputs+=("$kind:$size:$frames")
done
# The inputs come from the Linux ffmpeg (the photo's noise filter).
mapfile -t inputs < <(printf '%s\n' "${inputs[@]}" | sort -u)
bash "$driver" inputs "${inputs[@]}" >/dev/null
passed=0
for line in "${cases[@]}"; do
  read -ra words <<<"$line"
  # Now and then Wine fails to start the program at all ("Application could
  # not be started ... ShellExecuteEx failed"), before ffmpeg.exe runs, or
  # deadlocks (above): such a case runs again, three times at most. Any other
  # failure counts at once.
  for try in 1 2 3; do
    if HOST_WORK=$work/case PATH=$work/bin:$PATH bash "$driver" case "${words[@]}" >"$work/case.log" 2>&1; then
      break
    fi
    if [ "$try" -lt 3 ] && grep -q 'Application could not be started' "$work/case.log"; then
      say "wine could not start ffmpeg.exe (try $try); running the case again"
      continue
    fi
    if [ "$try" -lt 3 ] && grep -q 'ffmpeg.exe did not finish within' "$work/case.log"; then
      say "ffmpeg.exe did not finish within $case_seconds s (try $try); running the case again"
      continue
    fi
    cat "$work/case.log" >&2
    die "ffmpeg.exe case failed: $line"
  done
  tail -1 "$work/case.log" | sed 's/^/==> ffmpeg.exe: /' >&2
  passed=$((passed + 1))
done
say "ffmpeg.exe: $passed of ${#cases[@]} cases as the Linux tool"

say "noise-reducer.exe against the Linux tool at every CPU level"
# The levels both the build and this CPU have.
levels=$("$native/tests/core/cpu_levels" | tr '\n' ' ')
mkdir -p "$work/tool"
cp samples/*.png "$work/tool/"
"$NOISE_REDUCER_TEST_FRAMES" 641 359 6 17 >"$work/tool/frames.raw"
# Every byte value, a 0x1A among them, which ends a text-mode stream.
head -c $((1920 * 1080 * 4 * 2)) /dev/urandom >"$work/tool/random.raw"
compared=0
for level in $levels; do
  for picture in "$work"/tool/*.png; do
    "$wine" "$exe" -q --cpu "$level" "$picture" "$work/w.png"
    "$linux_tool" -q "$picture" "$work/l.png"
    cmp -s "$work/w.png" "$work/l.png" || die "noise-reducer.exe --cpu $level: $(basename "$picture") differs"
    compared=$((compared + 1))
  done
  for raw in frames.raw:641x359 random.raw:1920x1080; do
    file=$work/tool/${raw%%:*} size=${raw#*:}
    for mode in "" "--auto" "--noise 5"; do
      # shellcheck disable=SC2086
      "$linux_tool" -q $mode --size "$size" "$file" "$work/l.raw"
      # shellcheck disable=SC2086
      "$wine" "$exe" -q --cpu "$level" $mode --size "$size" "$file" "$work/w.raw"
      cmp -s "$work/w.raw" "$work/l.raw" || die "noise-reducer.exe --cpu $level $mode: a file differs ($raw)"
      # shellcheck disable=SC2086
      "$wine" "$exe" -q --cpu "$level" $mode --size "$size" - - <"$file" >"$work/w.raw"
      cmp -s "$work/w.raw" "$work/l.raw" || die "noise-reducer.exe --cpu $level $mode: stdin from a file differs ($raw)"
      # shellcheck disable=SC2086
      cat "$file" | "$wine" "$exe" -q --cpu "$level" $mode --size "$size" - - | cat >"$work/w.raw"
      cmp -s "$work/w.raw" "$work/l.raw" || die "noise-reducer.exe --cpu $level $mode: a pipe differs ($raw)"
      compared=$((compared + 3))
    done
  done
done
say "noise-reducer.exe: $compared runs gave the Linux tool's bytes (levels: $levels)"
for level in $(env -u NOISE_REDUCER_CPU "$native/tests/core/cpu_levels" --missing); do
  say "SKIPPED: noise-reducer.exe at CPU level $level: this CPU does not have it"
done

say "noise-reducer.exe: names outside the ANSI code page, and Ctrl+C"
# Wine's ANSI code page is not UTF-8 here: only the wide API keeps the names.
cp samples/chelsea.png "$work/tool/ünï-日本.png"
"$wine" "$exe" -q "$work/tool/ünï-日本.png" "$work/tool/вых-日本.png"
"$linux_tool" -q samples/chelsea.png "$work/l.png"
cmp -s "$work/tool/вых-日本.png" "$work/l.png" || die "noise-reducer.exe: a UTF-8 name gave other bytes"
# Wine turns SIGINT to the Windows process into the console's Ctrl+C: the
# tool, waiting for its first frame, must remove its temporary and end.
mkdir -p "$work/ctrlc"
(echo "$BASHPID" >"$work/ctrlc/feeder"; printf x; exec sleep 60) |
  "$wine" "$exe" -q --size 640x480 - "$work/ctrlc/out.raw" &
running=$!
windows_pid=
for _ in $(seq 100); do
  windows_pid=$(ps -eo pid=,args= | awk '$2 ~ /^[A-Z]:\\.*noise-reducer\.exe$/ && /ctrlc/ { print $1 }')
  [ -n "$windows_pid" ] && compgen -G "$work/ctrlc/.out.raw.*" >/dev/null && break
  sleep 0.2
done
[ -n "$windows_pid" ] || die "noise-reducer.exe did not start for the Ctrl+C case"
kill -INT "$windows_pid"
for _ in $(seq 100); do
  kill -0 "$windows_pid" 2>/dev/null || break
  sleep 0.1
done
kill "$(cat "$work/ctrlc/feeder")" 2>/dev/null || true
wait "$running" || true
kill -0 "$windows_pid" 2>/dev/null && die "noise-reducer.exe did not end on Ctrl+C"
left=$(ls -A "$work/ctrlc" | grep -v '^feeder$' || true)
[ -z "$left" ] || die "noise-reducer.exe left $left after Ctrl+C"

say "the tool's process suites against noise-reducer.exe"
# Left out, with what they rest on:
#   ShowsProgressOnlyOnATerminal       a pty, which Wine's console redraws
#   AFullDiskOr...FileSizeLimit...     RLIMIT_FSIZE and /dev/full
#   ReportsOnAnUnwritableStdoutFail    /dev/full (Wine reports EIO)
#   RefusesToReadItsOwnOutput          Wine gives redirected standard
#                                      handles no file identity
#   AnInterruptedRunLeavesNoTemporary  POSIX signals
#   AutoOnARawStream..., AutoOnShort...  FIFOs, which Wine shows as files
#   AsksForAPipeBufferOfAFrame         Linux pipe sizes
#   TextChunks..., ARawFrameAndItsWork...  a 1 GiB address-space limit, under
#                                      which Wine cannot start
export NOISE_REDUCER_TEST_TOOL=$exe NOISE_REDUCER_TEST_LAUNCHER=$wine
posix_only=Tool.ShowsProgressOnlyOnATerminal:Tool.AFullDiskOrTheFileSizeLimitFailsAndKeepsTheOldFile
posix_only+=:Tool.ReportsOnAnUnwritableStdoutFail:Tool.RefusesToReadItsOwnOutput
posix_only+=:Tool.AnInterruptedRunLeavesNoTemporary:Tool.AutoOnARawStreamIsFixedByItsFirstFrames
posix_only+=:Tool.AutoOnShortBrokenAndUnmeasurableStreams:Tool.AsksForAPipeBufferOfAFrame
posix_only+=:HostileInput.TextChunksAreNotKept:HostileInput.ARawFrameAndItsWorkMemoryFitTheLimit
"$native/tests/cli/cli_tests" --gtest_brief=1 --gtest_filter="Tool.*:-$posix_only" >&2 ||
  die "the tool's suite failed against noise-reducer.exe"
# The PNG table (every colour type, depth and interlacing) and the raw
# stream cases again at each level (the tool takes NOISE_REDUCER_CPU).
for level in $levels; do
  NOISE_REDUCER_CPU=$level "$native/tests/cli/cli_tests" --gtest_brief=1 \
    --gtest_filter='Tool.FiltersPngsAsTheCoreDoes:Tool.FiltersRawStreamsFrameByFrame:Tool.EveryThreadCountGivesTheSameBytes' \
    >&2 || die "the tool's PNG and raw cases failed against noise-reducer.exe at CPU level $level"
done
"$native/tests/hardening/hardening_tool_tests" --gtest_brief=1 --gtest_filter="HostileInput.*:-$posix_only" >&2 ||
  die "the hostile-input suite failed against noise-reducer.exe"

say "test-windows64 took $SECONDS s"
