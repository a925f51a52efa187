#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds (preset default) and runs noise-reducer-bench on one CPU core: every
# CPU level this machine has at 640x480, 1920x1080 and 3840x2160, with one
# memcpy of the frame as the anchor. Arguments go to the benchmark, e.g.
#   ./run.sh bench --benchmark_filter=1920x1080
# NOISE_REDUCER_CPU=LEVEL limits the levels to LEVEL and below.
#
#   ./run.sh bench --versus-ffmpeg
# instead times the tool on a 1920x1080 raw stream of 60 frames (the sample
# photo with noise, made by ffmpeg) from a file to /dev/null, with all cores,
# side by side with ffmpeg's removegrain=1:1:1 on the same stream.
#
#   ./run.sh bench --frei0r-ffmpeg [PLUGIN-FOLDER...]
# times ffmpeg on raw BGRA frames at 1280x720 (240), 1920x1080 (160) and
# 3840x2160 (40), 4 frames of the sample photo with noise looped from a
# file, to /dev/null: -vf copy, and -vf frei0r=filter_name=noise-reducer
# with this build's plug-in and with the one in each PLUGIN-FOLDER (another
# build's, to compare with). Each command runs once per round, in a random
# order, for ROUNDS rounds (default 10); prints the medians of the wall
# times and of each round's ratio to -vf copy.
#
#   ./run.sh bench --tool-threads [THREADS...]
# times the tool on a 1920x1080 raw stream of 120 frames (the sample photo
# with noise) from a file to /dev/null at each thread count (default: 1 4 8
# and one per core, and the tool's default, "default"), warm (the file in
# the page cache) and cold (the file's pages dropped from the cache before
# each run, posix_fadvise through dd); each count once per round in a
# shuffled order, ROUNDS rounds (default 7); prints the medians of the wall,
# user and system times (ms, from GNU time).
#
#   ./run.sh bench --tool-auto
# times the tool on raw streams in files (the sample photo with noise;
# 1920x1080, 60 frames, and 3840x2160, 30 frames) to /dev/null, default
# threads: --auto against the fixed pair it finds. Then, piped through cat at
# 1920x1080: 'cat FILE | noise-reducer --size WxH - /dev/null' against
# 'cat FILE | cat > /dev/null'. The two commands of a case run once per
# round each, in a random order, ROUNDS rounds (default 15); prints the
# medians of the wall times and of the rounds' ratios. TOOL=PATH times
# another build of the tool instead.
#
# The benchmark itself runs on one core; its frei0r rows with more than one
# thread mean something only when it is run directly, without this script.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
cd "$ROOT"
native_build

# The streams' folder (about 475 MiB for --versus-ffmpeg, 950 MiB for
# --tool-threads), made by make_stream_dir and removed however the script
# ends. The trap runs after the mode's function has returned, so the name is
# global.
stream_dir=
remove_stream_dir() { [ -z "$stream_dir" ] || rm -rf -- "$stream_dir"; }
make_stream_dir() {
  trap remove_stream_dir EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  stream_dir=$(mktemp -d)
}

# FRAMES frames of samples/coffee.png scaled to SIZE with noise, raw BGRA,
# into FILE.
noisy_stream() {  # FILE SIZE FRAMES
  ffmpeg -v error -loop 1 -i samples/coffee.png -vf "scale=${2/x/:},noise=alls=14:allf=t" \
    -frames:v "$3" -f rawvideo -pix_fmt bgra -y "$1"
}

versus_ffmpeg() {
  command -v ffmpeg >/dev/null 2>&1 || ensure_packages ffmpeg
  local tool=build/default/cli/noise-reducer
  [ -x "$tool" ] || die "missing $tool"
  make_stream_dir
  local stream=$stream_dir/stream-1920x1080.bgra
  say "making $stream: 60 frames of samples/coffee.png with noise"
  noisy_stream "$stream" 1920x1080 60
  cat "$stream" >/dev/null  # into the page cache for both
  local run
  for run in 1 2 3; do
    say "run $run"
    /usr/bin/env time -f "noise-reducer (--threads default, $(nproc) cores): %e s" \
      "$tool" --size 1920x1080 -q "$stream" /dev/null
    /usr/bin/env time -f "ffmpeg removegrain=1:1:1, bgra out: %e s" \
      ffmpeg -v error -f rawvideo -pix_fmt bgra -s 1920x1080 -i "$stream" \
      -vf removegrain=1:1:1 -f rawvideo -pix_fmt bgra -y /dev/null
    /usr/bin/env time -f "ffmpeg removegrain=1:1:1, planar out: %e s" \
      ffmpeg -v error -f rawvideo -pix_fmt bgra -s 1920x1080 -i "$stream" \
      -vf removegrain=1:1:1 -f rawvideo -y /dev/null
  done
}

# One ffmpeg run on FRAMES frames of SIZE from FILE (4 frames) through
# FILTER, with FREI0R_PATH=FOLDER; prints its wall time in ms.
ffmpeg_ms() {  # FOLDER FILTER SIZE FILE FRAMES
  local started ended
  started=$(date +%s%N)
  FREI0R_PATH=$1 ffmpeg -nostdin -v error -stream_loop $(( $5 / 4 - 1 )) -f rawvideo -pix_fmt bgra -s "$3" \
    -i "$4" -vf "$2" -f rawvideo -pix_fmt bgra -y /dev/null
  ended=$(date +%s%N)
  echo $(( (ended - started) / 1000000 ))
}

# The plug-in's ffmpeg cases, SIZE FRAMES: frame counts that give each size
# about the same wall time.
FREI0R_FFMPEG_CASES=("1280x720 240" "1920x1080 160" "3840x2160 40")

frei0r_ffmpeg() {
  command -v ffmpeg >/dev/null 2>&1 || ensure_packages ffmpeg
  local plugin=$ROOT/build/default/frei0r
  [ -f "$plugin/noise-reducer.so" ] || die "missing $plugin/noise-reducer.so"
  local folders=("$plugin" "$@") rounds=${ROUNDS:-10} folder
  for folder in "${folders[@]:1}"; do
    [ -f "$folder/noise-reducer.so" ] || die "no noise-reducer.so in $folder"
  done
  make_stream_dir
  local case size frames file round i
  for case in "${FREI0R_FFMPEG_CASES[@]}"; do
    read -r size frames <<<"$case"
    file=$stream_dir/in-$size.bgra
    noisy_stream "$file" "$size" 4
    # Command 0 is -vf copy, command i + 1 the plug-in in folders[i]; each
    # runs once a round, in a new random order every round, and its ratio
    # to -vf copy is taken within the round (the machine's load moves both).
    local times=() ratios=()
    for ((i = 0; i <= ${#folders[@]}; i++)); do times[i]="" ratios[i]=""; done
    for ((round = 0; round < rounds; round++)); do
      local took=()
      for i in $(shuf -i 0-${#folders[@]}); do
        if [ "$i" -eq 0 ]; then
          took[0]=$(ffmpeg_ms "$plugin" copy "$size" "$file" "$frames")
        else
          took[i]=$(ffmpeg_ms "${folders[i - 1]}" frei0r=filter_name=noise-reducer "$size" "$file" "$frames")
        fi
      done
      for ((i = 0; i <= ${#folders[@]}; i++)); do
        times[i]+="${took[i]} "
        ratios[i]+="$(awk "BEGIN {printf \"%.3f\", ${took[i]} / (${took[0]} > 0 ? ${took[0]} : 1)}") "
      done
    done
    local labels=("-vf copy" "${folders[@]}")
    for ((i = 0; i <= ${#folders[@]}; i++)); do
      printf '%s, %d frames, %s: median %s ms, ratio to -vf copy %s (medians of %d rounds)\n' "$size" "$frames" \
        "${labels[i]}" "$(median "${times[i]}")" "$(median "${ratios[i]}")" "$rounds"
    done
  done
}

# Median of the numbers in $1.
median() { tr ' ' '\n' <<<"$1" | grep . | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

tool_threads() {
  command -v ffmpeg >/dev/null 2>&1 || ensure_packages ffmpeg
  local tool=$ROOT/build/default/cli/noise-reducer
  [ -x "$tool" ] || die "missing $tool"
  local counts=("$@") rounds=${ROUNDS:-7}
  [ ${#counts[@]} -gt 0 ] || counts=(1 4 8 "$(nproc)" default)
  make_stream_dir
  local stream=$stream_dir/stream-1920x1080.bgra
  say "making $stream: 120 frames of samples/coffee.png with noise"
  noisy_stream "$stream" 1920x1080 120
  local mode round count flag times
  for mode in warm cold; do
    declare -A wall=() user=() system=()
    for ((round = 0; round < rounds; round++)); do
      for count in $(printf '%s\n' "${counts[@]}" | shuf); do
        if [ "$mode" = cold ]; then dd if="$stream" iflag=nocache count=0 status=none; else cat "$stream" >/dev/null; fi
        flag=(--threads "$count")
        [ "$count" = default ] && flag=()
        # GNU time's last line: wall, user and system seconds.
        times=$({ /usr/bin/env time -f '%e %U %S' "$tool" --size 1920x1080 -q "${flag[@]}" "$stream" /dev/null; } 2>&1 |
          tail -1)
        read -r w u s <<<"$times"
        wall[$count]+="$(awk "BEGIN {print $w * 1000}") "
        user[$count]+="$(awk "BEGIN {print $u * 1000}") "
        system[$count]+="$(awk "BEGIN {print $s * 1000}") "
      done
    done
    for count in "${counts[@]}"; do
      printf '%s, --threads %s: wall %s ms, user %s ms, system %s ms (medians of %d)\n' "$mode" "$count" \
        "$(median "${wall[$count]}")" "$(median "${user[$count]}")" "$(median "${system[$count]}")" "$rounds"
    done
    unset wall user system
  done
}

# ---- The tool: --auto on files, the tool in pipes --------------------------

# Wall time in ms of one `bash -c COMMAND`.
command_ms() {  # COMMAND
  local started ended
  started=$(date +%s%N)
  bash -c "$1" >/dev/null 2>&1 || die "failed: $1"
  ended=$(date +%s%N)
  echo $(( (ended - started) / 1000000 ))
}

# Runs two shell commands once per round each, in a random order, ROUNDS
# rounds; prints the medians of their times and of the ratios within the
# rounds (the machine's load moves both alike).
paired_commands() {  # LABEL BASE-LABEL BASE-COMMAND LABEL COMMAND
  local rounds=${ROUNDS:-15} round first base=() other=() ratios=()
  for ((round = 0; round < rounds; round++)); do
    local b o
    for first in $(shuf -e base other); do
      if [ "$first" = base ]; then b=$(command_ms "$3"); else o=$(command_ms "$5"); fi
    done
    base+=("$b")
    other+=("$o")
    ratios+=("$(awk "BEGIN {printf \"%.3f\", $o / ($b > 0 ? $b : 1)}")")
  done
  printf '%s: %s %s ms, %s %s ms, ratio %s (medians of %d rounds)\n' "$1" "$2" "$(median "${base[*]}")" "$4" \
    "$(median "${other[*]}")" "$(median "${ratios[*]}")" "$rounds"
}

tool_auto() {
  command -v ffmpeg >/dev/null 2>&1 || ensure_packages ffmpeg
  local tool=${TOOL:-$ROOT/build/default/cli/noise-reducer}
  [ -x "$tool" ] || die "missing $tool"
  make_stream_dir
  local size frames stream pair
  for size in 1920x1080 3840x2160; do
    frames=60
    [ "$size" = 3840x2160 ] && frames=30
    stream=$stream_dir/stream-$size.bgra
    say "making $stream: $frames frames of samples/coffee.png with noise"
    noisy_stream "$stream" "$size" "$frames"
    cat "$stream" >/dev/null
    # The pair --auto takes, from its line "noise σ≈S: low L, high H".
    pair=$("$tool" --estimate --size "$size" "$stream" | sed -n 's/.*: low \([0-9]*\), high \([0-9]*\)$/--low \1 --high \2/p')
    [ -n "$pair" ] || die "no pair from --estimate"
    paired_commands "$size, $frames frames, file to /dev/null" "fixed ($pair)" \
      "'$tool' -q --size $size $pair '$stream' /dev/null" --auto "'$tool' -q --size $size --auto '$stream' /dev/null"
  done
  stream=$stream_dir/stream-1920x1080.bgra
  paired_commands "1920x1080, 60 frames, through a pipe to /dev/null" "cat | cat" "cat '$stream' | cat >/dev/null" \
    "cat | noise-reducer" "cat '$stream' | '$tool' -q --size 1920x1080 - /dev/null"
}

if [ "${1:-}" = --tool-auto ]; then
  shift
  tool_auto
  exit 0
fi

if [ "${1:-}" = --tool-threads ]; then
  [ -x /usr/bin/time ] || ensure_packages time
  shift
  tool_threads "$@"
  exit 0
fi

if [ "${1:-}" = --frei0r-ffmpeg ]; then
  shift
  frei0r_ffmpeg "$@"
  exit 0
fi

if [ "${1:-}" = --versus-ffmpeg ]; then
  [ -x /usr/bin/time ] || ensure_packages time
  versus_ffmpeg
  exit 0
fi

bench=build/default/bench/noise-reducer-bench
[ -x "$bench" ] || die "missing $bench (is libbenchmark-dev installed?)"
# One core, the same one for every case; the last core is the least likely to
# be busy with interrupts.
pin=()
if command -v taskset >/dev/null 2>&1; then
  core=$(( $(nproc) - 1 ))
  pin=(taskset -c "$core")
  say "running on CPU core $core"
fi
exec "${pin[@]}" "$bench" "$@"
