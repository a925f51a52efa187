#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The project's commands. On a fresh Debian or Ubuntu machine each one
# installs what it needs (as root, through sudo otherwise), builds and runs.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/lib.sh

# The commands, one table for the list and for every COMMAND --help: an
# entry's first line is the command with its arguments, the indented lines
# under it say what it does, the first of them in the list.
COMMANDS=$(cat <<'TXT'
check [CTEST-OPTION...]
  build the default preset and run its test suite: the everyday loop
  Installs only the build's packages (build-essential, cmake, pkg-config,
  libpng-dev, GoogleTest, Google Benchmark, frei0r-plugins-dev), builds
  build/default (the tool, the plug-in, the tests, the benchmark) and runs
  its CTest suite once, at the CPU level this machine picks, without the
  cases in real hosts and editors (./run.sh test runs those). Options go to
  ctest, e.g. ./run.sh check -R Kernel.
test
  build everything and run every test suite, as CI does
  Runs each stage's script in turn (scripts/STAGE.sh), stopping at the first
  that fails; a stage whose script is missing fails. It installs what every
  suite needs (about 1,090 packages, with two dpkg architectures added for
  good, i386 and arm64): see the README.
demo
  filter the sample photo with noise added; prints the pictures' paths
  Adds seeded noise to the sample photo, filters it at the default
  thresholds (16 and 32) and writes the noisy picture, the filtered picture
  and a side-by-side comparison with zoomed crops under build/demo/; then
  the same photo at three noise levels, and with grain, through --auto
  beside the defaults. Prints the pictures' paths and how close each is to
  the original (PSNR).
quality [goals | kinds | derive]
  measure how well --noise and --auto fit the noise (a few minutes)
  Installs python3-numpy, python3-pil, python3-skimage and ffmpeg, builds
  the tool and runs scripts/quality.py: goals (white noise on twelve
  pictures, every goal of the rule and the estimate), then kinds (white
  noise, grain, 4:2:0 video, demosaiced camera noise and that through
  H.264, on the pictures the estimate was fitted on and apart on those held
  back); or the one named. Fails when a goal is missed.
module
  build the 32-bit Windows module noise-reducer.vdf
  Builds noise-reducer.vdf, the VirtualDub plug-in, with mingw-w64 for
  32-bit Windows (installing g++-mingw-w64-i686 when it is missing) and
  prints the module's path. Copy that file into VirtualDub's plugins folder.
  The module is stripped; its symbols and debug information lie beside it
  in noise-reducer.vdf.debug, which the module names for debuggers.
bench [BENCHMARK-OPTION... | --versus-ffmpeg | --frei0r-ffmpeg [FOLDER...] | --tool-threads [N...] | --tool-auto]
  build and run the benchmark
  Builds build/default and runs noise-reducer-bench on one CPU core: every
  CPU level this machine has at 640x480, 1920x1080 and 3840x2160, beside a
  memcpy of the frame. Options go to the benchmark, e.g.
  --benchmark_filter=1920x1080; NOISE_REDUCER_CPU=LEVEL limits the levels.
  The other forms time the tool and the plug-in in whole runs (the top of
  scripts/bench.sh says how).
package
  build the Debian package and the Windows zip; prints their paths
  Builds noise-reducer_<version>-<revision>_<arch>.deb (the tool in /usr/bin
  with its manual page, the frei0r plug-in in /usr/lib/frei0r-1, its Kdenlive
  effect in /usr/share/kdenlive/effects and Shotcut filter in
  /usr/share/shotcut/qml/filters/noise_reducer, the README, the copyright
  file and the changelog in /usr/share/doc/noise-reducer), checks it
  (lintian among others), and prints its path. Install it with
  apt install ./FILE.deb (as root, or through sudo). Then builds
  noise-reducer-<version>-windows-x64.zip (noise-reducer.exe, the frei0r
  DLL for ffmpeg and in Shotcut's and Kdenlive's folders with their panels,
  README-Windows.txt, the licences) with mingw-w64, checks it and prints
  its path (scripts/package-windows.sh).
fuzz [SECONDS]
  run every fuzz target for SECONDS each (default 60)
  Builds the libFuzzer targets (preset fuzz, clang) and runs each for
  SECONDS, a few at a time, from its committed seeds in fuzz/corpus/ plus
  what earlier runs found (kept in build/fuzz/corpus/, never in the tree).
  FUZZ_TARGETS="core raw" runs only those; FUZZ_JOBS=N runs N at once.
format
  reformat every C++ file with the tree's .clang-format
  Runs clang-format -i on every tracked .cpp, .h and .inc file (installing
  clang-format when it is missing).
TXT
)

# The stages of ./run.sh test, in order: scripts/STAGE.sh each.
TEST_STAGES=(check-format test-native test-hosts test-editors test-package test-docs test-windows test-windows64
  test-aarch64 test-asan test-tsan test-fuzz)

usage() {
  echo "usage: ./run.sh COMMAND [ARGUMENT...]    (./run.sh COMMAND --help says more)"
  echo
  awk '/^[^ ]/ { split($0, word, " "); getline; sub(/^ +/, ""); printf "  %-8s %s\n", word[1], $0 }' <<<"$COMMANDS"
}

is_command() { awk -v want="$1" '/^[^ ]/ && $1 == want { found = 1 } END { exit !found }' <<<"$COMMANDS"; }

command_help() {  # COMMAND
  # The summary is the list's; the lines after it say it in full.
  awk '/^[^ ]/ { on = $1 == want; line = 0; if (on) print "usage: ./run.sh " $0 "\n"; next }
       on && line++ > 0 { sub(/^  /, ""); print }' want="$1" <<<"$COMMANDS"
  if [ "$1" = test ]; then echo; echo "Stages: ${TEST_STAGES[*]}"; fi
}

cmd=${1:-}
[ $# -gt 0 ] && shift
case "$cmd" in
  -h|--help|help|'') usage; exit 0 ;;
esac
if ! is_command "$cmd"; then
  printf "run.sh: unknown command '%s'\n\n" "$cmd" >&2
  usage >&2
  exit 2
fi
case "${1:-}" in
  -h|--help) command_help "$cmd"; exit 0 ;;
esac

case "$cmd" in
  check)
    native_build
    ctest --preset default -LE '^(frei0r-hosts|editors)$' "$@"
    say "check passed"
    ;;
  test)
    [ $# -eq 0 ] || die "test takes no arguments (got '$1'; try ./run.sh test --help)"
    for s in "${TEST_STAGES[@]}"; do
      [ -f "scripts/$s.sh" ] || die "the stage $s has no script: scripts/$s.sh is missing"
      say "running $s"
      bash "scripts/$s.sh"
    done
    say "all test suites passed"
    ;;
  demo) exec bash scripts/demo.sh "$@" ;;
  quality) exec bash scripts/quality.sh "$@" ;;
  module) exec bash scripts/module.sh "$@" ;;
  bench) exec bash scripts/bench.sh "$@" ;;
  package)
    bash scripts/package.sh "$@"
    exec bash scripts/package-windows.sh ;;
  fuzz) exec bash scripts/fuzz.sh "$@" ;;
  format)
    [ $# -eq 0 ] || die "format takes no arguments (got '$1'; try ./run.sh format --help)"
    ensure_packages clang-format
    git ls-files '*.cpp' '*.h' '*.inc' | xargs clang-format -i --style=file
    say "formatted"
    ;;
esac
