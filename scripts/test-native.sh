#!/usr/bin/env bash
# Native build (preset default) and its whole test suite.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
cd "$ROOT"
native_build
ctest --preset default -j "$JOBS"
