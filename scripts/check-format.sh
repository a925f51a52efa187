#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Fails when a C++ file differs from what the tree's .clang-format makes of it,
# and names the command that fixes it.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
cd "$ROOT"
ensure_packages clang-format
mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.inc')
bad=()
for f in "${files[@]}"; do
  clang-format --style=file "$f" | cmp -s - "$f" || bad+=("$f")
done
if [ ${#bad[@]} -gt 0 ]; then
  printf '  %s\n' "${bad[@]}" >&2
  die "${#bad[@]} file(s) are not formatted; fix them with: ./run.sh format"
fi
say "formatting: ${#files[@]} files as .clang-format wants them"
