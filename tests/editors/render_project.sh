#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# A project file saved by Kdenlive or Shotcut, rendered by melt with the
# built plug-in, must hold, byte for byte with alpha, what the tool writes
# for the same footage at the levels the project was given in the editor.
#
# usage: render_project.sh PROJECT IN OUT LEVELS TOOL FRAMES PLUGIN-DIR
#   IN, OUT  the frames of the project's timeline to render (the footage's
#            10 frames, in order). A Kdenlive project's main tractor runs on
#            its black track for about 20 minutes, so every render is bounded
#            by in/out and its output by ulimit -f.
#   LEVELS   LOW/HIGH for every frame, noise:SIGMA for the thresholds of that
#            noise level, auto for those of the first frame's estimated
#            noise (the tool's --estimate of it), "A/B+C/D" for two
#            instances one after the other, or one such item per frame
#            separated by spaces.
#
# melt runs without a display: MLT's Qt module then refuses to start, so
# the projects' Qt compositing of the track over the black one is left out
# and the track's frames, alpha and all, are what melt writes.
set -euo pipefail
case_name=$(basename "$1")
. "$(dirname "$0")/lib.sh"
[ $# -eq 7 ] || die "usage: render_project.sh PROJECT IN OUT LEVELS TOOL FRAMES PLUGIN-DIR"
project=$1 first=$2 last=$3 levels=$4 tool=$5 frames=$6 plugin_dir=$7
need_programs melt ffmpeg timeout

make_media "$frames" "$work"
placed=$(place_project "$project" "$work")

# melt exits 0 even when the project fails to load; the size tells.
count=$(( last - first + 1 ))
[ "$count" -eq "$media_frames" ] || die "IN..OUT must cover the footage's $media_frames frames"
# melt 7.12 now and then writes nothing, whatever the project's filters
# (it does so as often with no frei0r filter at all, or with one that only
# copies its frame): its avformat consumer starts its thread before it marks
# itself running (pthread_create, then running=1), and that thread writes
# frames only while running is set. When the new thread runs first, as it
# may with more jobs than cores, it finds running unset, writes no frame,
# closes the empty file and marks the consumer stopped (running=0). If it
# gets that far before the starting thread sets running=1, the consumer says
# it runs and has no thread: melt writes nothing and never ends, its main
# thread alone polling in main(). Otherwise melt exits 0 at once with an
# empty file. On 2 cores, 4 renders at once, about 1 run in 35 writes
# nothing and 1 in 150 hangs, and runs in a row may all write nothing while
# the machine is busiest. A run that wrote nothing, having exited 0 or been
# stopped after 30 s (a render takes about a second), is made again a second
# later, 5 runs at most (a project melt cannot load fails after its fifth);
# a run that wrote anything is never made again.
for attempt in 1 2 3 4 5; do
  [ "$attempt" -eq 1 ] || sleep 1
  status=0
  rm -f "$work/out.bgra"
  (
    ulimit -f $(( 2 * count * frame_bytes / 1024 ))
    env -u DISPLAY -u WAYLAND_DISPLAY FREI0R_PATH="$plugin_dir" timeout 30 \
      melt "$placed" in="$first" out="$last" \
      -consumer "avformat:$work/out.bgra" f=rawvideo vcodec=rawvideo pix_fmt=bgra an=1 </dev/null
  ) >"$work/melt.log" 2>&1 || status=$?
  { [ "$status" -eq 0 ] || [ "$status" -eq 124 ]; } && [ ! -s "$work/out.bgra" ] || break
  say "melt wrote nothing (exit $status, run $attempt of 5)"
done
[ "$status" -eq 0 ] || die "melt exited with $status: $(tail -n 3 "$work/melt.log" | tr '\n' ' ')"
grep -q 'noise-reducer' "$work/melt.log" && die "melt: $(grep -m1 'noise-reducer' "$work/melt.log")"

# What the tool writes, frame by frame, at each frame's levels.
tool_options() {  # ITEM
  case "$1" in
    noise:*) printf '%s\n' --noise "${1#noise:}" ;;
    auto)
      local estimate pair
      dd if="$work/media.bgra" of="$work/first.bgra" bs="$frame_bytes" count=1 status=none
      estimate=$("$tool" --size "${media_width}x$media_height" --estimate "$work/first.bgra" | head -n 1)
      pair=$(sed -n 's/.*low \([0-9]*\), high \([0-9]*\).*/\1 \2/p' <<<"$estimate")
      [ -n "$pair" ] || die "no thresholds in the tool's estimate: $estimate"
      printf '%s\n' --low "${pair% *}" --high "${pair#* }" ;;
    */*) printf '%s\n' --low "${1%/*}" --high "${1#*/}" ;;
    *) die "unknown levels '$1'" ;;
  esac
}
read -ra per_frame <<<"$levels"
: >"$work/want.bgra"
for (( i = 0; i < count; i++ )); do
  frame_levels=${per_frame[0]}
  [ ${#per_frame[@]} -eq 1 ] || frame_levels=${per_frame[$i]:-}
  [ -n "$frame_levels" ] || die "no levels for frame $i"
  dd if="$work/media.bgra" of="$work/frame.0" bs="$frame_bytes" skip="$i" count=1 status=none
  step=0
  IFS=+ read -ra pairs <<<"$frame_levels"
  for pair in "${pairs[@]}"; do
    mapfile -t options < <(tool_options "$pair")
    [ ${#options[@]} -gt 0 ] || exit 1
    "$tool" -q --size "${media_width}x$media_height" "${options[@]}" \
      "$work/frame.$step" "$work/frame.$(( step + 1 ))"
    step=$(( step + 1 ))
  done
  cat "$work/frame.$step" >>"$work/want.bgra"
done

got=$(stat -c %s "$work/out.bgra" 2>/dev/null || echo 0)
want=$(stat -c %s "$work/want.bgra")
[ "$got" -eq "$want" ] || die "melt wrote $got bytes, $want expected: $(tail -n 3 "$work/melt.log" | tr '\n' ' ')"
if ! cmp -s "$work/out.bgra" "$work/want.bgra"; then
  byte=$(cmp "$work/out.bgra" "$work/want.bgra" | sed -n 's/.*differ: byte \([0-9]*\).*/\1/p' || true)
  die "differs from the tool in frame $(( (byte - 1) / frame_bytes )), byte $(( (byte - 1) % frame_bytes ))"
fi
echo "$case_name: frames $first..$last at $levels: the same $got bytes as the tool"
