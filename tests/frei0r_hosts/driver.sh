#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The frei0r plug-in in real hosts: runs one case of cases.txt through ffmpeg,
# melt (MLT) or gst-launch-1.0 (GStreamer), which load the plug-in found
# through FREI0R_PATH, and checks that every output is, byte for byte, what
# the tool writes for the same frames with the same values.
#
#   driver.sh inputs KIND:WxH:FRAMES...   make these inputs in HOST_INPUTS
#   driver.sh case HOST SIZE FRAMES INPUT VALUES EXPECT
#
# The words of a case are those of cases.txt. Environment:
#   NOISE_REDUCER_TOOL           the built tool
#   NOISE_REDUCER_TEST_FRAMES    frei0r_test_frames (tests/frei0r)
#   NOISE_REDUCER_SAMPLE         the photo the photo inputs are made of
#   FREI0R_PATH                  the folder of the plug-in under test; it
#                                must hold nothing else (MLT loads every .so)
#   HOST_INPUTS                  the inputs, made once, read by every case
#   HOST_WORK                    this case's own folder (emptied first)
#   GST_REGISTRY                 a private GStreamer registry
#   NOISE_REDUCER_REQUIRE_HOSTS  1: a missing host fails the case
# Exits 0 when the case passes, 77 when its host is missing (skipped), 1 when
# it fails.
set -euo pipefail

# No run writes more than this (KiB): the largest output is 66 MB.
ulimit -f $(( 512 * 1024 ))

die() { printf 'FAILED: %s\n' "$*"; exit 1; }
REQUIRED_CASES="the host cases"
CASE_PREFIX=
. "$(dirname "$0")/../support/real_hosts.sh"

input_path() { printf '%s/in-%s-%s-%s.bgra' "$HOST_INPUTS" "$1" "$2" "$3"; }  # KIND SIZE FRAMES

# Inputs: the sample photo with noise (alpha 255), and frames with smooth
# areas, noisy patches and random alpha (tests/support/patch_frame.h). Each is
# written beside its place and moved there whole.
make_inputs() {  # KIND:WxH:FRAMES...
  mkdir -p "$HOST_INPUTS"
  local input kind size n w h in
  for input in "$@"; do
    IFS=: read -r kind size n <<<"$input"
    w=${size%x*} h=${size#*x}
    in=$(input_path "$kind" "$size" "$n")
    case "$kind" in
      photo)
        if ! command -v ffmpeg >/dev/null 2>&1; then
          echo "no ffmpeg: $in not made (the cases on it need_programs ffmpeg too)"
          continue
        fi
        ffmpeg -nostdin -v error -loop 1 -i "$NOISE_REDUCER_SAMPLE" \
          -vf "scale=$w:$h,noise=alls=14:allf=t,format=bgra" -frames:v "$n" \
          -f rawvideo -pix_fmt bgra -y "$in.part" ;;
      frames) "$NOISE_REDUCER_TEST_FRAMES" "$w" "$h" "$n" "$(( w * 7 + h ))" >"$in.part" ;;
      *) die "unknown input '$kind'" ;;
    esac
    mv "$in.part" "$in"
  done
  echo "inputs in $HOST_INPUTS: $*"
  command -v ffmpeg >/dev/null 2>&1 && echo "ffmpeg: $(ffmpeg -version | head -1 | cut -d' ' -f1-3)"
  command -v melt >/dev/null 2>&1 && echo "melt: $(melt --version 2>&1 | head -1)"
  if command -v gst-inspect-1.0 >/dev/null 2>&1; then
    echo "gstreamer: $(gst-launch-1.0 --version | sed -n 2p)"
    # The registry is made here, once, so that the cases running at the same
    # time only read it.
    rm -f "$GST_REGISTRY"
    gst-inspect-1.0 frei0r-filter-noise-reducer >/dev/null 2>&1 ||
      echo "GStreamer does not list frei0r-filter-noise-reducer (its cases will fail)"
  fi
  return 0
}

# ffmpeg 5.1 hands frei0r rows padded to its line alignment unless 4 x width
# is a multiple of it; widths that are a multiple of 16 come through exactly.
# The README's two exact ways around it, for any width: widen the frame on
# the right with copies of its last column to a width that is a multiple of
# 16, filter, and crop back.
#   fixed: the user computes the width to add, PAD = 16 - W % 16
#   any:   no arithmetic; the padding is sized from the frame itself, and the
#          crop back is an overlay on a frame of the original size, made
#          opaque first and given its alpha back after
ffmpeg_chain() {  # MODE WIDTH FREI0R-FILTER
  local mode=$1 width=$2 frei0r=$3
  case "$mode" in
    plain) printf '%s' "$frei0r" ;;
    fixed)
      printf '[0]format=bgra,split[a][b];[b]crop=1:ih:iw-1:0,scale=%d:ih:flags=neighbor[r];' \
        $(( 16 - width % 16 ))
      printf '[a][r]hstack,%s,crop=%d:ih:0:0' "$frei0r" "$width" ;;
    any)
      printf '%s' "[0]format=bgra,split=4[in][edge][ref][al];[edge]crop=1:ih:iw-1:0[e];" \
        "[e][ref]scale2ref=w='ceil((iw+1)/16)*16-iw':h=ih:flags=neighbor[pad][canvas];" \
        "[in][pad]hstack,lutrgb=a=255,${frei0r}[wide];[canvas][wide]overlay=format=rgb[cut];" \
        "[al]alphaextract[a];[cut][a]alphamerge" ;;
  esac
}

# Each host's way to give the values: "" for none (the defaults), or
# "LOW,HIGH[,AUTO[,NOISE]]" as the host is to see them, text for text: by
# position for ffmpeg, by name (low, high, auto, noise) for the others.
ffmpeg_filter() {  # VALUES
  if [ -z "$1" ]; then printf 'frei0r=filter_name=noise-reducer'
  else printf 'frei0r=filter_name=noise-reducer:filter_params=%s' "${1//,/|}"; fi
}
named_values() {  # VALUES -> words low=... high=... [auto=...] [noise=...]
  [ -z "$1" ] && return 0
  local names=(low high auto noise) fields i
  IFS=, read -ra fields <<<"$1"
  for i in "${!fields[@]}"; do
    [ "$i" -gt 0 ] && printf ' '
    printf '%s=%s' "${names[$i]}" "${fields[$i]}"
  done
}

# Prints the command line, then runs it.
run() { printf 'running:'; printf ' %q' "$@"; printf '\n'; "$@"; }

run_ffmpeg() {  # MODE W H IN OUT VALUES
  local mode=$1 w=$2 h=$3 in=$4 out=$5 values=$6 chain
  chain=$(ffmpeg_chain "$mode" "$w" "$(ffmpeg_filter "$values")")
  local graph=(-vf "$chain")
  [ "$mode" = plain ] || graph=(-filter_complex "$chain")
  run ffmpeg -nostdin -v error -f rawvideo -pix_fmt bgra -s "${w}x$h" -i "$in" "${graph[@]}" \
    -f rawvideo -pix_fmt bgra -y "$out"
}

to_nut() {  # W H IN NUT
  ffmpeg -nostdin -v error -f rawvideo -pix_fmt bgra -s "$1x$2" -i "$3" -c:v rawvideo -pix_fmt bgra -y "$4"
}

run_melt() {  # FRAMES NUT OUT CONSUMER-EXTRA VALUES [VALUES...]: one filter per VALUES
  local n=$1 nut=$2 out=$3 extra=$4
  shift 4
  local filters=() v
  for v in "$@"; do
    # shellcheck disable=SC2207
    filters+=(-filter frei0r.noise-reducer $(named_values "$v"))
  done
  # shellcheck disable=SC2206
  local melt_command=(melt "$nut" length="$n" out=$(( n - 1 )) "${filters[@]}"
    -consumer "avformat:$out" f=rawvideo vcodec=rawvideo pix_fmt=bgra an=1 $extra)
  printf 'running:'; printf ' %q' "${melt_command[@]}"; printf '\n'
  watched "$out" "${melt_command[@]}"
}

# Runs COMMAND with no input; stops it, exit 124, when OUT is still empty
# after 30 s. A command that has written anything runs to its end.
watched() {  # OUT COMMAND...
  local out=$1 pid i
  shift
  "$@" </dev/null &
  pid=$!
  for (( i = 0; i < 300; i++ )); do
    kill -0 "$pid" 2>/dev/null && [ ! -s "$out" ] || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null && [ ! -s "$out" ]; then
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    return 124
  fi
  wait "$pid"
}

run_gst() {  # W H IN OUT VALUES
  local w=$1 h=$2 in=$3 out=$4
  # shellcheck disable=SC2046
  run gst-launch-1.0 -q filesrc location="$in" \
    ! rawvideoparse width="$w" height="$h" format=bgra framerate=25/1 \
    ! frei0r-filter-noise-reducer $(named_values "$5") ! filesink location="$out"
}

run_gst_tee() {  # W H IN OUT1 OUT2 VALUES1 VALUES2: two instances at once
  local w=$1 h=$2 in=$3
  # shellcheck disable=SC2046
  run gst-launch-1.0 -q filesrc location="$in" \
    ! rawvideoparse width="$w" height="$h" format=bgra framerate=25/1 \
    ! tee name=t \
    t. ! queue ! frei0r-filter-noise-reducer $(named_values "$6") ! filesink location="$4" \
    t. ! queue ! frei0r-filter-noise-reducer $(named_values "$7") ! filesink location="$5"
}

# What the tool writes for IN at each step of EXPECT in turn ("16/32",
# "noise:6", "auto", or "8/64+48/16" for two filters one after the other).
tool_result() {  # W H IN EXPECT OUT
  local w=$1 h=$2 from=$3 expect=$4 out=$5 step=0 pair pairs thresholds
  IFS=+ read -ra pairs <<<"$expect"
  for pair in "${pairs[@]}"; do
    step=$(( step + 1 ))
    mapfile -t thresholds < <(tool_threshold_options "$pair" "$NOISE_REDUCER_TOOL" "$w" "$h" "$from")
    [ ${#thresholds[@]} -ge 2 ] || die "no thresholds for '$pair'"
    "$NOISE_REDUCER_TOOL" -q --size "${w}x$h" "${thresholds[@]}" "$from" "$out.$step"
    from=$out.$step
  done
  mv "$from" "$out"
}

# Compares OUT with the tool's result; prints the verdict, "same: ..." when
# they are the same bytes.
verdict() {  # OUT EXPECTED-FILE
  if [ ! -f "$1" ]; then echo "FAILED: no output"; return; fi
  local got want
  got=$(stat -c %s "$1")
  want=$(stat -c %s "$2")
  if [ "$got" != "$want" ]; then echo "FAILED: $got bytes instead of $want"; return; fi
  if cmp -s "$1" "$2"; then echo "same: $got bytes"
  else echo "FAILED: differs from byte $(cmp "$1" "$2" | sed -n 's/.*differ: byte \([0-9]*\).*/\1/p')"; fi
}

run_case() {  # HOST SIZE FRAMES INPUT VALUES EXPECT
  [ $# -eq 6 ] || die "a case has six words: HOST SIZE FRAMES INPUT VALUES EXPECT (got $*)"
  local host=$1 size=$2 n=$3 kind=$4 values=$5 expect=$6
  local w=${size%x*} h=${size#*x}
  case "$host" in
    ffmpeg|ffmpeg-fixed|ffmpeg-any) need_programs ffmpeg ;;
    melt|melt-rt4) need_programs melt ffmpeg ;;
    gst|gst-tee) need_programs gst-launch-1.0 ;;
    *) die "unknown host '$host'" ;;
  esac
  [ "$kind" = photo ] && need_programs ffmpeg
  [ "$values" = - ] && values=
  local in
  in=$(input_path "$kind" "$size" "$n")
  [ -f "$in" ] || die "no input $in (the fixture that makes the inputs did not run?)"

  local work=$HOST_WORK
  rm -rf "$work"
  mkdir -p "$work"
  local out=$work/out.bgra log=$work/log.txt status=0
  case "$host" in
    ffmpeg|ffmpeg-fixed|ffmpeg-any)
      local mode=plain
      [ "$host" = ffmpeg ] || mode=${host#ffmpeg-}
      run_ffmpeg "$mode" "$w" "$h" "$in" "$out" "$values" >"$log" 2>&1 || status=$? ;;
    melt|melt-rt4)
      to_nut "$w" "$h" "$in" "$work/in.nut" || die "ffmpeg could not make the NUT file melt reads"
      local extra='' per_filter
      [ "$host" = melt-rt4 ] && extra=real_time=-4
      IFS='|' read -ra per_filter <<<"$values"
      [ ${#per_filter[@]} -gt 0 ] || per_filter=("")
      local i
      for i in "${!per_filter[@]}"; do
        if [ "${per_filter[$i]}" = - ]; then per_filter[$i]=; fi
      done
      # melt now and then writes nothing: run again (tests/support/real_hosts.sh).
      melt_until_it_writes "$out" "$log" run_melt "$n" "$work/in.nut" "$out" "$extra" "${per_filter[@]}"
      status=$melt_status ;;
    gst) run_gst "$w" "$h" "$in" "$out" "$values" >"$log" 2>&1 || status=$? ;;
    gst-tee)
      local first=${values%|*} second=${values#*|}
      [ "$first" = - ] && first=
      [ "$second" = - ] && second=
      run_gst_tee "$w" "$h" "$in" "$out" "$out.2" "$first" "$second" >"$log" 2>&1 || status=$? ;;
  esac
  head -1 "$log"

  local result
  if [ "$expect" = refused ]; then
    if [ "$status" -ne 0 ] && [ ! -s "$out" ]; then
      result="refused: exit $status, $(grep -m1 -oiE "invalid value[^.]*|could not set property \"[a-z]*\"" "$log" ||
        echo 'no message')"
    else
      result="FAILED: exit $status and $(stat -c %s "$out" 2>/dev/null || echo 0) bytes out,"
      result+=" where the host should refuse"
    fi
  elif [ "$status" -ne 0 ]; then
    result="FAILED: exit $status: $(tail -n +2 "$log" | tail -n 3 | tr '\n' ' ')"
  elif [ "$host" = gst-tee ]; then
    tool_result "$w" "$h" "$in" "${expect%|*}" "$work/want"
    tool_result "$w" "$h" "$in" "${expect#*|}" "$work/want.2"
    local one two
    one=$(verdict "$out" "$work/want")
    two=$(verdict "$out.2" "$work/want.2")
    if [ "${one%%:*}" = same ] && [ "${two%%:*}" = same ]; then result="same: both branches, ${one#same: }"
    else result="FAILED: branch 1 $one; branch 2 $two"; fi
  else
    tool_result "$w" "$h" "$in" "$expect" "$work/want"
    result=$(verdict "$out" "$work/want")
  fi
  printf '%s %s %s frames %s (%s), the tool at %s: %s\n' \
    "$host" "$size" "$n" "$kind" "${values:-defaults}" "$expect" "$result"
  if [ "${result%%:*}" = FAILED ]; then
    echo "the host's output, its log and the tool's result are kept in $work"
    exit 1
  fi
  rm -rf "$work"
}

command=${1:-}
[ $# -gt 0 ] && shift
case "$command" in
  inputs) make_inputs "$@" ;;
  case) run_case "$@" ;;
  *) echo "usage: driver.sh inputs KIND:WxH:FRAMES... | driver.sh case HOST SIZE FRAMES INPUT VALUES EXPECT" >&2
     exit 2 ;;
esac
