#!/usr/bin/env bash
# The frei0r plug-in in real hosts: ffmpeg, melt (MLT) and gst-launch-1.0
# (GStreamer) load build/default/frei0r/noise-reducer.so through FREI0R_PATH
# and run raw BGRA frames through it; every output must be, byte for byte,
# what `noise-reducer --size WxH --low L --high H` writes for the same frames.
# Then the Debian package is built and checked (scripts/package.sh), and its
# unpacked plug-in runs in ffmpeg too.
#
# Under CI (CI set) the hosts must install. Elsewhere a machine that cannot
# get them skips the host cases with a message saying why.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
cd "$ROOT"
started=$(date +%s%N)

HOST_PACKAGES=(ffmpeg melt gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-bad)

skip_or_fail() {
  if [ -n "${CI:-}" ]; then
    die "test-hosts: $1; CI is set, so the frei0r host tests must run"
  fi
  say "SKIPPED: the frei0r plug-in in ffmpeg, melt and GStreamer did not run: $1"
  say "to run them, install ${HOST_PACKAGES[*]} (apt-get install --no-install-recommends) and run ./run.sh test again"
  exit 0
}

native_build
build=$ROOT/build/default
tool=$build/cli/noise-reducer
make_frames=$build/tests/frei0r/frei0r_test_frames
[ -f "$build/frei0r/noise-reducer.so" ] || die "test-hosts: the build made no $build/frei0r/noise-reducer.so"
[ -x "$tool" ] && [ -x "$make_frames" ] || die "test-hosts: the tool or the test frame maker was not built"

# The package needs no host; check it first.
say "the Debian package"
deb=$(bash scripts/package.sh | tail -1)

# ensure_packages ends its shell on failure; keep ours to say what is skipped.
(ensure_packages --no-install-recommends "${HOST_PACKAGES[@]}") ||
  skip_or_fail "${HOST_PACKAGES[*]} could not be installed"
for host in ffmpeg melt gst-launch-1.0; do
  command -v "$host" >/dev/null 2>&1 || skip_or_fail "$host is not on the PATH"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Only the plug-in under test: FREI0R_PATH replaces every default folder.
# The build's folder holds nothing else (MLT would load every .so in it).
export FREI0R_PATH=$build/frei0r
# GStreamer keeps what it found in a registry; a private one sees this
# build's plug-in, not one registered before.
export GST_REGISTRY=$work/gst-registry.bin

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
      local pad=$(( 16 - width % 16 ))
      printf '[0]format=bgra,split[a][b];[b]crop=1:ih:iw-1:0,scale=%d:ih:flags=neighbor[r];[a][r]hstack,%s,crop=%d:ih:0:0' \
        "$pad" "$frei0r" "$width" ;;
    any)
      printf '%s' "[0]format=bgra,split=4[in][edge][ref][al];[edge]crop=1:ih:iw-1:0[e];[e][ref]scale2ref=w='ceil((iw+1)/16)*16-iw':h=ih:flags=neighbor[pad][canvas];[in][pad]hstack,lutrgb=a=255,$frei0r[wide];[canvas][wide]overlay=format=rgb[cut];[al]alphaextract[a];[cut][a]alphamerge" ;;
  esac
}

# Each host's way to give the two values: "" for none (the defaults), or
# "LOW,HIGH" as the host is to see them, text for text.
ffmpeg_filter() {  # VALUES
  if [ -z "$1" ]; then printf 'frei0r=filter_name=noise-reducer'
  else printf 'frei0r=filter_name=noise-reducer:filter_params=%s|%s' "${1%,*}" "${1#*,}"; fi
}
named_values() {  # VALUES -> words low=... high=...
  [ -z "$1" ] && return 0
  printf 'low=%s high=%s' "${1%,*}" "${1#*,}"
}

run_ffmpeg() {  # MODE W H IN OUT VALUES
  local mode=$1 w=$2 h=$3 in=$4 out=$5 values=$6
  local chain
  chain=$(ffmpeg_chain "$mode" "$w" "$(ffmpeg_filter "$values")")
  local graph=(-vf "$chain")
  [ "$mode" = plain ] || graph=(-filter_complex "$chain")
  ffmpeg -nostdin -v error -f rawvideo -pix_fmt bgra -s "${w}x$h" -i "$in" "${graph[@]}" \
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
    # shellcheck disable=SC2206
    filters+=(-filter frei0r.noise-reducer $(named_values "$v"))
  done
  # shellcheck disable=SC2086
  melt "$nut" length="$n" out=$(( n - 1 )) "${filters[@]}" \
    -consumer "avformat:$out" f=rawvideo vcodec=rawvideo pix_fmt=bgra an=1 $extra </dev/null
}

run_gst() {  # W H IN OUT VALUES
  local w=$1 h=$2 in=$3 out=$4
  # shellcheck disable=SC2046
  gst-launch-1.0 -q filesrc location="$in" ! rawvideoparse width="$w" height="$h" format=bgra framerate=25/1 \
    ! frei0r-filter-noise-reducer $(named_values "$5") ! filesink location="$out"
}

run_gst_tee() {  # W H IN OUT1 OUT2 VALUES1 VALUES2: two instances at once
  local w=$1 h=$2 in=$3
  # shellcheck disable=SC2046
  gst-launch-1.0 -q filesrc location="$in" ! rawvideoparse width="$w" height="$h" format=bgra framerate=25/1 \
    ! tee name=t \
    t. ! queue ! frei0r-filter-noise-reducer $(named_values "$6") ! filesink location="$4" \
    t. ! queue ! frei0r-filter-noise-reducer $(named_values "$7") ! filesink location="$5"
}

# Inputs: the sample photo with noise (alpha 255), and frames with smooth
# areas, noisy patches and random alpha (tests/frei0r/test_frames.h).
# Sets `in` to the input's path, made on first use.
input() {  # KIND W H FRAMES
  in=$work/in-$1-$2x$3-$4.bgra
  [ -f "$in" ] && return 0
  case "$1" in
    photo) ffmpeg -nostdin -v error -loop 1 -i samples/coffee.png \
             -vf "scale=$2:$3,noise=alls=14:allf=t,format=bgra" -frames:v "$4" -f rawvideo -pix_fmt bgra -y "$in" ;;
    frames) "$make_frames" "$2" "$3" "$4" "$(( $2 * 7 + $3 ))" >"$in" ;;
    *) die "test-hosts: unknown input '$1'" ;;
  esac
}

# What the tool writes for IN at each LOW/HIGH of EXPECT in turn ("16/32",
# or "8/64+48/16" for two filters one after the other).
tool_result() {  # W H IN EXPECT OUT
  local w=$1 h=$2 from=$3 expect=$4 out=$5 step=0 pair
  IFS=+ read -ra pairs <<<"$expect"
  for pair in "${pairs[@]}"; do
    step=$(( step + 1 ))
    "$tool" -q --size "${w}x$h" --low "${pair%/*}" --high "${pair#*/}" "$from" "$out.$step"
    from=$out.$step
  done
  mv "$from" "$out"
}

passed=0
failed=0
failures=()
table=()
record() {  # NUMBER HOST SIZE VALUES EXPECT RESULT
  table+=("$(printf '%-3s %-13s %-10s %-22s %-11s %s' "$@")")
  if [ "${6%%:*}" = same ] || [ "${6%%:*}" = refused ]; then
    passed=$(( passed + 1 ))
  else
    failed=$(( failed + 1 ))
    failures+=("case $1 ($2 $3 ${4:-defaults}): $6")
  fi
}

# Compares OUT with the tool's result; prints the verdict.
verdict() {  # OUT EXPECTED-FILE
  if [ ! -f "$1" ]; then echo "FAILED: no output"; return; fi
  local got want
  got=$(stat -c %s "$1")
  want=$(stat -c %s "$2")
  if [ "$got" != "$want" ]; then echo "FAILED: $got bytes instead of $want"; return; fi
  if cmp -s "$1" "$2"; then echo "same: $got bytes"
  else echo "FAILED: differs from byte $(cmp "$1" "$2" | sed -n 's/.*differ: byte \([0-9]*\).*/\1/p')"; fi
}

# One case: HOST SIZE FRAMES INPUT VALUES EXPECT
#   HOST    ffmpeg (plain -vf), ffmpeg-fixed, ffmpeg-any (the README's chains),
#           melt, melt-rt4 (consumer real_time=-4: frames on four threads),
#           gst, gst-tee (two instances behind tee and queue)
#   VALUES  "" (no parameter given), "LOW,HIGH"; two instances: "A,B;C,D"
#   EXPECT  LOW/HIGH the tool is run with; two instances "A/B;C/D" (each
#           on its own) or "A/B+C/D" (one after the other); "refused" when
#           the host must stop with an error and write no frame
cases=(
  # Sizes: a whole HD frame of the photo, a small frame one AVX-512 register
  # (16 pixels) wide, one AVX2 register (8) and one SSE2 register (4) wide,
  # odd widths.
  "ffmpeg       1920x1080 3 photo  ''                16/32"
  "ffmpeg       1920x1080 2 frames 0.0627,0.1255     16/32"
  "ffmpeg       16x16     4 frames ''                16/32"
  "ffmpeg       16x16     4 frames 0,0               0/0"
  "ffmpeg       16x16     4 frames 1,1               255/255"
  "ffmpeg       16x16     4 frames 0.1882,0.0627     48/16"
  "ffmpeg       16x16     4 frames 0.0314,0.251      8/64"
  "ffmpeg       64x36     3 frames 0.0314,0.251      8/64"
  "ffmpeg-fixed 101x31    3 frames ''                16/32"
  "ffmpeg-fixed 101x31    3 frames 0.0314,0.251      8/64"
  "ffmpeg-fixed 8x8       3 frames 0.0627,0.1255     16/32"
  "ffmpeg-fixed 4x4       3 frames 1,1               255/255"
  "ffmpeg-any   101x31    3 frames 0.0314,0.251      8/64"
  "ffmpeg-any   101x31    3 frames 0.1882,0.0627     48/16"
  "ffmpeg-any   8x8       3 frames ''                16/32"
  "ffmpeg-any   4x4       3 frames 0,0               0/0"
  "ffmpeg-any   1x1       3 frames 1,1               255/255"
  "ffmpeg-any   16x16     3 frames 0.0314,0.251      8/64"
  "ffmpeg-any   1918x1080 2 photo  ''                16/32"
  # Values out of range are clamped; NaN leaves the default; text that is
  # no number ffmpeg refuses itself, and infinity too.
  "ffmpeg       16x16     3 frames -0.5,1.5          0/255"
  "ffmpeg       16x16     3 frames nan,0.1255        16/32"
  "ffmpeg       16x16     3 frames 0.0314,nan        8/32"
  "ffmpeg       16x16     3 frames inf,0.1255        refused"
  "ffmpeg       16x16     3 frames abc,0.1255        refused"
  # melt makes white frames of inputs less than 6 pixels wide or high, with
  # no filter at all, so its smallest frames here are 6x6 and 8x8.
  "melt         1920x1080 3 photo  ''                16/32"
  "melt         16x16     4 frames 0,0               0/0"
  "melt         16x16     4 frames 1,1               255/255"
  "melt         16x16     4 frames 0.1882,0.0627     48/16"
  "melt         16x16     4 frames 0.0314,0.251      8/64"
  "melt         8x8       3 frames 0.0627,0.1255     16/32"
  "melt         6x6       3 frames ''                16/32"
  "melt         101x31    3 frames ''                16/32"
  "melt         101x31    3 frames 0.0314,0.251      8/64"
  "melt         160x90    8 frames '0.0314,0.251;0.1882,0.0627' 8/64+48/16"
  "melt-rt4     1920x1080 8 frames '0.0314,0.251;0.1882,0.0627' 8/64+48/16"
  "melt-rt4     101x31    12 frames 0.0314,0.251     8/64"
  # MLT passes numbers through as given and reads text that is no number
  # as 0; NaN and infinity leave the defaults.
  "melt         16x16     3 frames -1,2              0/255"
  "melt         16x16     3 frames nan,0.1255        16/32"
  "melt         16x16     3 frames inf,-inf          16/32"
  "melt         16x16     3 frames abc,0.1255        0/32"
  "gst          1920x1080 3 photo  ''                16/32"
  "gst          16x16     4 frames 0,0               0/0"
  "gst          16x16     4 frames 1,1               255/255"
  "gst          16x16     4 frames 0.1882,0.0627     48/16"
  "gst          16x16     4 frames 0.0314,0.251      8/64"
  "gst          8x8       3 frames 0.0627,0.1255     16/32"
  "gst          4x4       3 frames ''                16/32"
  "gst          1x1       3 frames 1,1               255/255"
  "gst          101x31    3 frames 0.0314,0.251      8/64"
  "gst-tee      160x90    8 frames '0.0314,0.251;0.1882,0.0627' '8/64;48/16'"
  "gst-tee      1920x1080 3 photo  ';'               '16/32;16/32'"
  # GLib refuses values outside [0, 1] and NaN with a warning and keeps the
  # property as it was; text that is no number stops the pipeline.
  "gst          16x16     3 frames -1,2              16/32"
  "gst          16x16     3 frames nan,0.1255        16/32"
  "gst          16x16     3 frames 0.0314,1.5        8/32"
  "gst          16x16     3 frames abc,0.1255        refused"
)

say "FREI0R_PATH=$FREI0R_PATH"
say "hosts: $(ffmpeg -version | head -1 | cut -d' ' -f1-3); $(melt --version 2>&1 | head -1); $(gst-launch-1.0 --version | sed -n 2p)"
number=0
for line in "${cases[@]}"; do
  eval "fields=($line)"
  host=${fields[0]} size=${fields[1]} n=${fields[2]} kind=${fields[3]} values=${fields[4]} expect=${fields[5]}
  number=$(( number + 1 ))
  w=${size%x*} h=${size#*x}
  input "$kind" "$w" "$h" "$n"
  out=$work/out-$number.bgra
  log=$work/log-$number.txt
  rm -f "$out" "$out".2
  status=0
  case "$host" in
    ffmpeg|ffmpeg-fixed|ffmpeg-any)
      mode=plain
      [ "$host" = ffmpeg ] || mode=${host#ffmpeg-}
      run_ffmpeg "$mode" "$w" "$h" "$in" "$out" "$values" >"$log" 2>&1 || status=$? ;;
    melt|melt-rt4)
      to_nut "$w" "$h" "$in" "$work/in-$number.nut"
      extra=
      [ "$host" = melt-rt4 ] && extra=real_time=-4
      IFS=';' read -ra per_filter <<<"$values"
      [ ${#per_filter[@]} -gt 0 ] || per_filter=("")
      run_melt "$n" "$work/in-$number.nut" "$out" "$extra" "${per_filter[@]}" >"$log" 2>&1 || status=$? ;;
    gst) run_gst "$w" "$h" "$in" "$out" "$values" >"$log" 2>&1 || status=$? ;;
    gst-tee) run_gst_tee "$w" "$h" "$in" "$out" "$out.2" "${values%;*}" "${values#*;}" >"$log" 2>&1 || status=$? ;;
    *) die "test-hosts: unknown host '$host' in the case table" ;;
  esac
  if [ "$expect" = refused ]; then
    if [ "$status" -ne 0 ] && [ ! -s "$out" ]; then
      result="refused: exit $status, $(grep -m1 -oiE "invalid value[^.]*|could not set property \"[a-z]*\"" "$log" || echo 'no message')"
    else
      result="FAILED: exit $status and $(stat -c %s "$out" 2>/dev/null || echo 0) bytes out, where the host should refuse"
    fi
  elif [ "$status" -ne 0 ]; then
    result="FAILED: exit $status: $(tail -n 3 "$log" | tr '\n' ' ')"
  elif [ "$host" = gst-tee ]; then
    tool_result "$w" "$h" "$in" "${expect%;*}" "$work/want-$number"
    tool_result "$w" "$h" "$in" "${expect#*;}" "$work/want-$number.2"
    first=$(verdict "$out" "$work/want-$number")
    second=$(verdict "$out.2" "$work/want-$number.2")
    if [ "${first%%:*}" = same ] && [ "${second%%:*}" = same ]; then result="same: both branches, ${first#same: }"
    else result="FAILED: branch 1 $first; branch 2 $second"; fi
  else
    tool_result "$w" "$h" "$in" "$expect" "$work/want-$number"
    result=$(verdict "$out" "$work/want-$number")
  fi
  record "$number" "$host" "$size" "${values:-(defaults)}" "$expect" "$result"
  rm -f "$out" "$out".2 "$work/in-$number.nut" "$work"/want-"$number"*
done

# The plug-in as the package installs it, found in its folder by ffmpeg.
number=$(( number + 1 ))
unpacked=$work/deb
dpkg-deb -x "$deb" "$unpacked"
input frames 16 16 4
status=0
FREI0R_PATH=$unpacked/usr/lib/frei0r-1 run_ffmpeg plain 16 16 "$in" "$work/out-deb.bgra" 0.0314,0.251 \
  >"$work/log-deb.txt" 2>&1 || status=$?
tool_result 16 16 "$in" 8/64 "$work/want-deb"
if [ "$status" -eq 0 ]; then result=$(verdict "$work/out-deb.bgra" "$work/want-deb")
else result="FAILED: exit $status: $(tail -n 3 "$work/log-deb.txt" | tr '\n' ' ')"; fi
record "$number" "ffmpeg (.deb)" 16x16 0.0314,0.251 8/64 "$result"

printf '%-3s %-13s %-10s %-22s %-11s %s\n' '#' host size values tool result
printf '%s\n' "${table[@]}"
tenths=$(( ($(date +%s%N) - started) / 100000000 ))
echo "test-hosts: $passed passed, $failed failed"
say "the host stage took $(( tenths / 10 )).$(( tenths % 10 )) s (wall clock, with the build check and the package)"
if [ "$failed" -gt 0 ]; then
  printf '  %s\n' "${failures[@]}" >&2
  die "test-hosts: $failed host case(s) failed"
fi
