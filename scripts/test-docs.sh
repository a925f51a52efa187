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
# and the GStreamer plug-ins an mp4 pipeline needs.
DOCS_PACKAGES=(ffmpeg melt gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-bad
  gstreamer1.0-plugins-good gstreamer1.0-plugins-ugly gstreamer1.0-libav)
SUITE="the documentation's commands"
SUITE_NEEDS="install ${DOCS_PACKAGES[*]}"
(ensure_packages --no-install-recommends "${DOCS_PACKAGES[@]}") || skip_or_fail "the hosts could not be installed"
native_build

timeout_s=${DOCS_BLOCK_TIMEOUT:-300}
# What one block may write, in 1024-byte blocks: 2 GiB.
file_limit=2097152
work=$(mktemp -d "${TMPDIR:-/tmp}/noise-reducer-docs.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The videos every page may use, made once.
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

# Splits PAGE into $pagework/blocks/NNN.sh (to run), NNN.file (a file to
# write, its name in NNN.name) with NNN.line (the block's first line); a
# block of commands with no mark is printed as PAGE:LINE and counted.
split_page() {  # PAGE DIR
  awk -v dir="$2" -v page="$1" '
    function start(kind, line) { n++; name = sprintf("%s/%03d", dir, n); out = name "." kind
      printf "%d\n", line > (name ".line"); printf "" > out }
    !inblock && /^[[:space:]]*```/ {
      info = $0; sub(/^[[:space:]]*```+/, "", info); indent = $0; sub(/```.*/, "", indent)
      inblock = 1; out = ""
      split(info, words, /[[:space:]]+/)
      lang = words[1]; mark = words[2]
      if (mark == "run" && (lang == "sh" || lang == "bash")) start("sh", NR)
      else if (mark ~ /^file=/) { start("file", NR); fname = substr(mark, 6); printf "%s\n", fname > (name ".name") }
      else if (mark ~ /^needs=/) { }
      else if (lang == "sh" || lang == "bash" || lang == "console" || lang == "shell") {
        printf "%s:%d: a block of commands with neither \"run\" nor \"needs=...\"\n", page, NR; unmarked++ }
      next
    }
    inblock && /^[[:space:]]*```[[:space:]]*$/ { inblock = 0; if (out != "") close(out); next }
    inblock && out != "" { line = $0; if (substr(line, 1, length(indent)) == indent) line = substr(line, length(indent) + 1)
      print line >> out }
    END { exit unmarked > 0 ? 3 : 0 }
  ' "$1"
}

# Makes PAGE's scratch folder and runs its blocks in order; the first that
# fails ends the page.
run_page() {  # PAGE
  local page=$1 dir
  dir=$work/$(tr '/.' '__' <<<"$page")
  mkdir -p "$dir/blocks" "$dir/run/home" "$dir/run/tmp"
  local rc=0
  split_page "$page" "$dir/blocks" || rc=$?
  [ "$rc" -eq 0 ] || { failed+=("$page: unmarked blocks"); return 0; }
  local entry
  for entry in "$ROOT"/*; do
    case "${entry##*/}" in run.sh) continue ;; esac
    ln -s "$entry" "$dir/run/${entry##*/}"
  done
  # ./run.sh is the tree's own: run from a link, it would take the
  # scratch folder for the tree.
  printf '#!/bin/sh\nexec "%s/run.sh" "$@"\n' "$ROOT" >"$dir/run/run.sh"
  chmod +x "$dir/run/run.sh"
  cp "$fixtures"/*.mp4 "$dir/run/"
  # What a block exports (PATH, say) holds in the blocks after it, as in
  # one terminal.
  : >"$dir/state"
  # README.md starts from the bare build and sets itself up as a reader
  # would; the other pages take the tool and the plug-in as installed, for
  # one user, as README.md installs them.
  if [ "$page" != README.md ]; then
    mkdir -p "$dir/run/home/.frei0r-1/lib"
    cp build/default/frei0r/noise-reducer.so "$dir/run/home/.frei0r-1/lib/"
    printf 'export PATH=%q\n' "$ROOT/build/default/cli:$PATH" >"$dir/state"
  fi

  local blocks=0 ran=0 item base line
  for item in "$dir"/blocks/*.line; do
    [ -e "$item" ] || continue
    base=${item%.line}
    line=$(cat "$item")
    blocks=$((blocks + 1))
    if [ -f "$base.file" ]; then
      local name
      name=$(cat "$base.name")
      case "$name" in */*|..|.|'') failed+=("$page:$line: file=$name must be a plain name"); return 0 ;; esac
      cp "$base.file" "$dir/run/$name"
      continue
    fi
    ran=$((ran + 1))
    if ! (cd "$dir/run" && ulimit -f "$file_limit" &&
      env -u FREI0R_PATH -u NOISE_REDUCER_CPU -u NOISE_REDUCER_THREADS \
        HOME="$dir/run/home" TMPDIR="$dir/run/tmp" XDG_CACHE_HOME="$dir/run/home/.cache" \
        timeout --kill-after=10 "$timeout_s" bash -e -o pipefail -c \
        '. ../state; . "$1"; export -p >../state' bash "$base.sh" </dev/null >"$base.log" 2>&1); then
      say "FAILED: $page:$line:"
      sed 's/^/    /' "$base.sh" >&2
      say "its output (the last 40 lines):"
      tail -n 40 "$base.log" | cut -c1-300 >&2
      failed+=("$page:$line")
      return 0
    fi
  done
  say "$page: $ran blocks run"
}

pages=${DOCS_PAGES:-README.md $(ls docs/*.md)}
failed=()
for page in $pages; do
  [ -f "$page" ] || die "no page $page"
  run_page "$page"
done
if [ ${#failed[@]} -gt 0 ]; then
  printf '  %s\n' "${failed[@]}" >&2
  die "${#failed[@]} pages have a failing or unmarked block (the convention: docs/hacking.md)"
fi
say "every marked command of the documentation ran"
