# SPDX-License-Identifier: GPL-2.0-or-later
# Helpers shared by the editor cases (sourced after case_name is set). Each
# case is a CTest test that exits 0 when it passes, 1 when it fails and 77
# when this machine lacks what it needs (need_programs, need_file: see
# tests/support/real_hosts.sh, whose helpers come with these).

die() { printf '%s: %s\n' "$case_name" "$*" >&2; exit 1; }
say() { printf '%s: %s\n' "$case_name" "$*" >&2; }

REQUIRED_CASES="the editor cases"
CASE_PREFIX="$case_name: "
. "$(dirname "${BASH_SOURCE[0]}")/../support/real_hosts.sh"

# A file that a package installs (the package is named) is there, or the
# case is skipped as for a missing program.
need_file() {  # FILE PACKAGE
  [ -e "$1" ] || missing "$1 is missing (package $2)"
}

# A temporary folder removed at exit, and what the case started stopped
# there first: `started` holds process group leaders (each started by
# setsid), stopped by their own ids.
work=$(mktemp -d)
started=()
stop_started() {
  local pid i
  for pid in "${started[@]}"; do kill -TERM -- "-$pid" 2>/dev/null || true; done
  for pid in "${started[@]}"; do
    for i in $(seq 50); do kill -0 -- "-$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL -- "-$pid" 2>/dev/null || true
  done
  started=()
}
# EDITORS_KEEP_WORK=1 keeps the folder, logs and all, for a look after a failure.
trap 'stop_started; [ -n "${EDITORS_KEEP_WORK:-}" ] && echo "kept $work" >&2 || rm -rf "$work"' EXIT

# The projects' footage: media.mkv, 10 frames of 320x180 BGRA with smooth
# areas, noisy patches and alpha, stored losslessly (FFV1), and the same
# frames raw in media.bgra. FRAMES is the build's frei0r_test_frames.
media_width=320
media_height=180
media_frames=10
frame_bytes=$(( media_width * media_height * 4 ))
make_media() {  # FRAMES FOLDER
  "$1" "$media_width" "$media_height" "$media_frames" 7 >"$2/media.bgra"
  ffmpeg -nostdin -v error -f rawvideo -pix_fmt bgra -s "${media_width}x$media_height" -r 25 \
    -i "$2/media.bgra" -c:v ffv1 -pix_fmt bgra -fflags +bitexact -flags +bitexact -y "$2/media.mkv"
}

# Copies a committed project into FOLDER beside the footage made there.
# Kdenlive saves the project's folder as the root attribute, and the size
# and MD5 sum of each clip's file (files under 2 MB are summed whole): they
# become FOLDER and the footage's, or Kdenlive stops to ask about a changed
# clip.
place_project() {  # PROJECT FOLDER
  local to size sum
  to=$2/$(basename "$1")
  size=$(stat -c %s "$2/media.mkv")
  [ "$size" -lt 2000000 ] || die "the footage is too large to be summed whole"
  sum=$(md5sum <"$2/media.mkv" | cut -d' ' -f1)
  sed -e "1,3s|root=\"[^\"]*\"|root=\"$2\"|" \
      -e "s|\(<property name=\"kdenlive:file_size\">\)[0-9]*<|\1$size<|" \
      -e "s|\(<property name=\"kdenlive:file_hash\">\)[0-9a-f]*<|\1$sum<|" "$1" >"$to"
  printf '%s\n' "$to"
}
