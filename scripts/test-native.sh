#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Native build (preset default) and its whole test suite, once per CPU level
# this machine has, so that every kernel runs under every test; the tests that
# reach no kernel run once (scripts/lib.sh, at_every_cpu_level). The frei0r
# host cases are scripts/test-hosts.sh's.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
cd "$ROOT"
native_build
at_every_cpu_level default
