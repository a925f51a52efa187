#!/usr/bin/env bash
# ./run.sh demo: adds seeded noise to the sample photo, filters it at the
# default thresholds (16 and 32) and writes the noisy picture, the filtered
# picture and a side-by-side comparison with zoomed crops under build/demo/.
# Prints the pictures' paths and how close each is to the original (PSNR).
set -euo pipefail
. "$(dirname "$0")/lib.sh"
cd "$ROOT"
native_build

tool="$ROOT/build/default/cli/noise-reducer"
demo="$ROOT/build/default/tools/noise-reducer-demo"
[ -x "$tool" ] && [ -x "$demo" ] || die "the tool was not built (is libpng-dev installed?)"
out="$ROOT/build/demo"
mkdir -p "$out"
original="$ROOT/samples/coffee.png"
noisy="$out/coffee-noisy.png"
filtered="$out/coffee-filtered.png"
comparison="$out/coffee-comparison.png"

say "adding noise to samples/coffee.png (seed 1)"
"$demo" add-noise "$original" "$noisy" --amount 9 --seed 1
say "filtering at the default thresholds"
"$tool" "$noisy" "$filtered"
"$demo" compare "$comparison" --zoom 4 --crop 280,150 \
  --labels "original,noisy,filtered 16/32" "$original" "$noisy" "$filtered"

cat <<TXT
noisy picture:     $noisy
filtered picture:  $filtered
comparison:        $comparison
PSNR against the original: noisy $("$demo" psnr "$original" "$noisy") dB, filtered $("$demo" psnr "$original" "$filtered") dB
TXT
