#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# CI's share of fuzzing: every libFuzzer target for at least 60 s
# (FUZZ_SECONDS raises it), a few targets at a time.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
seconds=${FUZZ_SECONDS:-60}
[ "$seconds" -ge 60 ] 2>/dev/null || die "FUZZ_SECONDS must be at least 60 (got '$seconds')"
exec bash "$ROOT/scripts/fuzz.sh" "$seconds"
