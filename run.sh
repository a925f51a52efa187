#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The project's commands. On a fresh Debian or Ubuntu machine each one
# installs what it needs (as root, through sudo otherwise), builds and runs.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/lib.sh

usage() {
  cat <<'TXT'
usage: ./run.sh COMMAND

  demo     filter the sample photo with noise added; prints the pictures' paths
  test     build everything and run every test suite
  module   build the 32-bit Windows module noise-reducer.vdf
  bench    build and run the benchmark
  package  build the Debian package noise-reducer_<version>_<arch>.deb; prints its path
  fuzz [SECONDS]   run every fuzz target for SECONDS each (default 60)
  format   reformat every C++ file with the tree's .clang-format
TXT
}

cmd=${1:-}
[ $# -gt 0 ] && shift
case "$cmd" in
  demo) exec bash scripts/demo.sh "$@" ;;
  test)
    # Each suite is a script of its own; all present ones run, in order.
    for s in check-format test-native test-hosts test-editors test-package test-docs test-windows test-aarch64 test-asan test-tsan test-fuzz; do
      [ -f "scripts/$s.sh" ] || continue
      say "running $s"
      bash "scripts/$s.sh"
    done
    say "all test suites passed"
    ;;
  module) exec bash scripts/module.sh "$@" ;;
  bench) exec bash scripts/bench.sh "$@" ;;
  package) exec bash scripts/package.sh "$@" ;;
  fuzz) exec bash scripts/fuzz.sh "$@" ;;
  format)
    ensure_packages clang-format
    git ls-files '*.cpp' '*.h' '*.inc' | xargs clang-format -i --style=file
    say "formatted"
    ;;
  -h|--help|help|'') usage ;;
  *) usage >&2; exit 2 ;;
esac
