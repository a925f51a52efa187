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
# One render in a shell of its own (for its ulimit), stopped after 30 s (a
# render takes about a second). melt now and then writes nothing, and is
# then run again (tests/support/real_hosts.sh).
render() (
  ulimit -f $(( 2 * count * frame_bytes / 1024 ))
  env -u DISPLAY -u WAYLAND_DISPLAY FREI0R_PATH="$plugin_dir" timeout 30 \
    melt "$placed" in="$first" out="$last" \
    -consumer "avformat:$work/out.bgra" f=rawvideo vcodec=rawvideo pix_fmt=bgra an=1 </dev/null
)
melt_until_it_writes "$work/out.bgra" "$work/melt.log" render
status=$melt_status
[ "$status" -eq 0 ] || die "melt exited with $status: $(tail -n 3 "$work/melt.log" | tr '\n' ' ')"
grep -q 'noise-reducer' "$work/melt.log" && die "melt: $(grep -m1 'noise-reducer' "$work/melt.log")"

# What the tool writes, frame by frame, at each frame's levels; auto is the
# pair of the footage's first frame, which the plug-in measures and keeps.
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
    mapfile -t options < <(tool_threshold_options "$pair" "$tool" "$media_width" "$media_height" "$work/media.bgra")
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
