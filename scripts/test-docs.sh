#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The documentation's commands: runs every fenced block marked "sh run" in
# README.md and docs/*.md against the built tree, and fails on a block of
# commands that carries no mark (docs/hacking.md, "Commands in the
# documentation", has the convention). Each page gets a scratch folder of its
# own, with the tree's top-level entries linked into it, HOME and TMPDIR
# inside it, and short videos made from the demo's noisy photo; each block
# runs in it in its own bash, bounded in time and in the size of what it
# writes.
#   DOCS_BLOCK_TIMEOUT=SECONDS  the bound on one block (default 300)
#   DOCS_PAGES="README.md docs/tool.md"  only these pages
set -euo pipefail
. "$(dirname "$0")/lib.sh"
cd "$ROOT"

# The hosts the pages' examples run: as the frei0r host cases install them,
# the GStreamer plug-ins an mp4 pipeline needs, and man.
DOCS_PACKAGES=(ffmpeg melt gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-bad
  gstreamer1.0-plugins-good gstreamer1.0-plugins-ugly gstreamer1.0-libav man-db)
# What a block marked needs=WHAT may need (docs/hacking.md says what each is).
NEEDS_WORDS=" root display build windows "
SUITE="the documentation's commands"
SUITE_NEEDS="install ${DOCS_PACKAGES[*]}"
(ensure_packages --no-install-recommends "${DOCS_PACKAGES[@]}") || skip_or_fail "the hosts could not be installed"
native_build

timeout_s=${DOCS_BLOCK_TIMEOUT:-300}
# The largest file one block may write (its output included), in 1024-byte
# blocks: 256 MiB. A soft limit: the host cases' driver sets its own.
file_limit=262144
work=$(mktemp -d "${TMPDIR:-/tmp}/noise-reducer-docs.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Splits PAGE into DIR/NNN.sh (a block to run), DIR/NNN.file (a file to
# write, its name in NNN.name) or DIR/NNN.out (what the next block to run
# must print), with NNN.line (the block's first line). A
# block of commands without a known mark is reported as PAGE:LINE, and the
# split then fails.
split_page() {  # PAGE DIR
  awk -v dir="$2" -v page="$1" -v needs="$NEEDS_WORDS" '
    function start(kind) { n++; name = sprintf("%s/%03d", dir, n); out = name "." kind
      printf "%d\n", NR > (name ".line"); printf "" > out }
    function bad(why) { printf "%s:%d: %s\n", page, NR, why > "/dev/stderr"; unmarked++ }
    !inblock && /^[[:space:]]*```/ {
      info = $0; sub(/^[[:space:]]*```+/, "", info); indent = $0; sub(/```.*/, "", indent)
      inblock = 1; out = ""
      split(info, words, /[[:space:]]+/); lang = words[1]; mark = words[2]
      if (mark == "run" && (lang == "sh" || lang == "bash")) start("sh")
      else if (mark ~ /^file=/) { start("file"); printf "%s\n", substr(mark, 6) > (name ".name") }
      else if (mark == "output" && lang == "text") start("out")
      else if (mark ~ /^needs=/) {
        if (index(needs, " " substr(mark, 7) " ") == 0) bad("needs=" substr(mark, 7) " is none of:" needs) }
      else if (lang ~ /^(sh|bash|console|shell|bat|cmd|powershell|ps1|pwsh)$/)
        bad("a block of commands marked neither \"run\" nor \"needs=...\"")
      next
    }
    inblock && /^[[:space:]]*```[[:space:]]*$/ { inblock = 0; if (out != "") close(out); next }
    inblock && out != "" { line = $0
      if (substr(line, 1, length(indent)) == indent) line = substr(line, length(indent) + 1)
      print line >> out }
    END { exit unmarked > 0 ? 3 : 0 }
  ' "$1"
}

# Runs bash with ARGS in the scratch folder DIR/run, with the bounds, HOME
# and TMPDIR inside it and none of the variables that would point a host
# or the tool elsewhere; its output goes to LOG.
in_scratch() {  # DIR LOG ARGS...
  local dir=$1 log=$2
  shift 2
  (cd "$dir/run" && ulimit -S -f "$file_limit" &&
    env -u FREI0R_PATH -u NOISE_REDUCER_CPU -u NOISE_REDUCER_THREADS \
      HOME="$dir/run/home" TMPDIR="$dir/run/tmp" XDG_CACHE_HOME="$dir/run/home/.cache" \
      timeout --kill-after=10 "$timeout_s" bash "$@" </dev/null >"$log" 2>&1)
}

# Some commands fail and exit 0: melt goes on without a filter it cannot
# load (and says so only for a project file), ctest runs no test when -R
# matches none. A block must not have printed either, and each service a
# melt command names after -filter must be one melt knows.
nothing_failed_quietly() {  # DIR BLOCK LOG
  if grep -q 'failed to load filter\|No metadata for\|No tests were found' "$3"; then
    printf 'a command above says it did not do its work, and exited 0\n' >>"$3"
    return 1
  fi
  grep -qw melt "$2" || return 0
  local service
  for service in $(grep -o -- '-filter [^ ]*' "$2" | cut -d' ' -f2 | sort -u); do
    in_scratch "$1" "$3.query" -c '. ../state; melt -query "filter=$1"' bash "$service" || return 1
    if grep -q 'No metadata for' "$3.query"; then
      printf 'melt does not know the filter %s\n' "$service" >>"$3"
      return 1
    fi
  done
}

# True when LOG, a block's output, has what the page says it prints: the
# text after each "# → " in the block, and each line of EXPECTED (an output
# block shown before it; may be absent), trailing blanks aside.
printed_what_it_says() {  # BLOCK LOG [EXPECTED]
  local want missing=0
  while IFS= read -r want; do
    grep -qF -- "$want" "$2" || { printf 'the output lacks: %s\n' "$want" >>"$2"; missing=1; }
  done < <(grep -o '# → .*' "$1" | sed 's/^# → //' || true)
  [ -n "${3:-}" ] || return "$missing"
  sed 's/[[:space:]]*$//' "$2" >"$2.trimmed"
  while IFS= read -r want; do
    want=${want%"${want##*[![:space:]]}"}
    [ -z "$want" ] || grep -qxF -- "$want" "$2.trimmed" ||
      { printf 'the output lacks the line: %s\n' "$want" >>"$2"; missing=1; }
  done <"$3"
  return "$missing"
}

# Makes the scratch folder of a page (see docs/hacking.md for what it holds).
make_scratch() {  # PAGE DIR
  mkdir -p "$2/blocks" "$2/run/home" "$2/run/tmp"
  local entry
  for entry in "$ROOT"/*; do
    [ "${entry##*/}" = run.sh ] || ln -s "$entry" "$2/run/${entry##*/}"
  done
  # From a link, run.sh would take the scratch folder for the tree.
  printf '#!/bin/sh\nexec "%s/run.sh" "$@"\n' "$ROOT" >"$2/run/run.sh"
  chmod +x "$2/run/run.sh"
  cp "$fixtures"/*.mp4 "$2/run/"
  # What a block exports (PATH, say) holds in the blocks after it, as in
  # one terminal.
  : >"$2/state"
  # README.md starts from the bare build and sets itself up as a reader
  # would; the other pages take the tool and the plug-in as installed for
  # one user, as README.md installs them.
  if [ "$1" != README.md ]; then
    mkdir -p "$2/run/home/.frei0r-1/lib"
    cp build/default/frei0r/noise-reducer.so "$2/run/home/.frei0r-1/lib/"
    printf 'export PATH=%q\n' "$ROOT/build/default/cli:$PATH" >"$2/state"
  fi
}

# Runs PAGE's blocks in order; the first that fails ends the page and is
# added to the caller's failed list.
run_page() {  # PAGE
  local page=$1 dir
  dir=$work/$(tr '/.' '__' <<<"$page")
  mkdir -p "$dir/blocks"
  split_page "$page" "$dir/blocks" || { failed+=("$page: unmarked blocks"); return 0; }
  make_scratch "$page" "$dir"
  local ran=0 item base line name expected=
  for item in "$dir"/blocks/*.line; do
    [ -e "$item" ] || continue
    base=${item%.line}
    line=$(cat "$item")
    if [ -f "$base.file" ]; then
      name=$(cat "$base.name")
      case "$name" in */* | . | .. | '') failed+=("$page:$line: file=$name is not a plain name"); return 0 ;; esac
      cp "$base.file" "$dir/run/$name"
      continue
    fi
    if [ -f "$base.out" ]; then
      expected=$base.out
      continue
    fi
    ran=$((ran + 1))
    if ! in_scratch "$dir" "$base.log" -e -o pipefail -c '. ../state; . "$1"; export -p >../state' bash "$base.sh" ||
      ! nothing_failed_quietly "$dir" "$base.sh" "$base.log" ||
      ! printed_what_it_says "$base.sh" "$base.log" "$expected"; then
      say "FAILED: $page:$line:"
      sed 's/^/    /' "$base.sh" >&2
      say "its output (the last 40 lines):"
      tail -n 40 "$base.log" | cut -c1-300 >&2
      failed+=("$page:$line")
      return 0
    fi
    expected=
  done
  [ -z "$expected" ] || { failed+=("$page: an output block with no block to run after it"); return 0; }
  say "$page: $ran blocks run"
}

# Pages other than the README use the demo's pictures as the README has
# made them by then; a page checked alone needs them made first.
[ -f build/demo/coffee-noise10.png ] || bash scripts/demo.sh >/dev/null

# The videos every page may use, made once from the demo's noisy photo.
say "making the pages' sample videos"
fixtures=$work/fixtures
mkdir -p "$fixtures"
build/default/tools/noise-reducer-demo add-noise samples/coffee.png "$fixtures/noisy.png" --amount 10 --seed 2
make_video() {  # NAME WIDTH HEIGHT
  timeout 120 ffmpeg -nostdin -v error -loop 1 -framerate 25 -i "$fixtures/noisy.png" -t 2 \
    -vf "scale=$2:$3,format=yuv420p" -c:v libx264 -preset ultrafast "$fixtures/$1"
}
make_video noisy.mp4 1920 1080
make_video narrow.mp4 854 480
cp "$fixtures/noisy.mp4" "$fixtures/in.mp4"
cp "$fixtures/noisy.mp4" "$fixtures/clip.mp4"

# The check must be able to fail: a page with an unmarked block, one whose
# pipe fails in its first command, one whose melt filter is unknown, one
# whose ctest runs no test, and two whose commands do not print what the
# page says.
failed=()
selftest=$work/selftest
mkdir -p "$selftest"
printf '```sh\ntrue\n```\n' >"$selftest/unmarked.md"
printf '```sh run\nfalse | cat\n```\n' >"$selftest/pipe.md"
printf '```sh run\nmelt -quiet noisy.mp4 -filter frei0r.no-such-filter -consumer avformat:out.mp4 an=1\n```\n' >"$selftest/melt.md"
printf '```sh run\necho 1   # → 2\n```\n' >"$selftest/says.md"
printf '```sh run\nctest --preset default -R no-such-test\n```\n' >"$selftest/ctest.md"
printf '```text output\n1\n```\n\n```sh run\necho 12\n```\n' >"$selftest/output.md"
for page in "$selftest"/*.md; do run_page "$page" 2>/dev/null; done
[ ${#failed[@]} -eq 6 ] || die "the check passed a page it must fail (${#failed[@]} of 6 failed: ${failed[*]})"

# Every link of PAGE to a file of the tree must find it (pages move).
check_links() {  # PAGE
  local target
  while IFS= read -r target; do
    target=${target%%#*}
    [ -z "$target" ] || [ -e "$(dirname "$1")/$target" ] || failed+=("$1: a link to $target, which is not there")
  done < <(grep -o '\]([^)]*)' "$1" | sed 's/^](//; s/)$//' | grep -v '^[a-z][a-z]*:' || true)
}

pages=${DOCS_PAGES:-README.md $(ls docs/*.md)}
failed=()
for page in $pages; do
  [ -f "$page" ] || die "no page $page"
  check_links "$page"
  run_page "$page"
done
if [ ${#failed[@]} -gt 0 ]; then
  printf '  %s\n' "${failed[@]}" >&2
  die "${#failed[@]} failures: a block that fails, a block not marked (the convention: docs/hacking.md) or a broken link"
fi
say "every marked command of the documentation ran"
