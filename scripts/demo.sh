#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# ./run.sh demo: adds seeded noise to the sample photo, filters it at the
# default thresholds (16 and 32) and writes the noisy picture, the filtered
# picture and a side-by-side comparison with zoomed crops under build/demo/.
# Then the same photo at three noise levels through --auto, which takes the
# thresholds from the noise it measures, beside the defaults, and once with
# grain (the same noise in R, G and B, as film grain and the brightness
# noise of video are). Prints the pictures' paths and how close each is to
# the original (PSNR).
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

# --auto at three noise levels, and with grain. The noise of add-noise
# --amount A has the standard deviation sqrt(A (A + 1) / 3): 3.2, 6.1 and
# 11.8 for 5, 10 and 20.
say "--auto at three noise levels, and with grain"
rows=""
for kind in 5 10 20 10-grain; do
  amount=${kind%-grain} grain=() label=""
  [ "$kind" = "$amount" ] || { grain=(--grain); label=" grain"; }
  noisy="$out/coffee-noise$kind.png"
  auto="$out/coffee-noise$kind-auto.png"
  defaults="$out/coffee-noise$kind-defaults.png"
  "$demo" add-noise "$original" "$noisy" --amount "$amount" --seed 2 "${grain[@]}"
  "$tool" -q "$noisy" "$defaults"
  found=$("$tool" --auto "$noisy" "$auto" 2>&1)
  found=${found#noise-reducer: noise }
  sigma=$(awk -v a="$amount" 'BEGIN { printf "%.1f", sqrt(a * (a + 1) / 3) }')$label
  # σ and ≈ are five bytes for two characters: printf pads bytes.
  rows+=$(printf '%-10s %-31s %7s %10s %9s' "$sigma" "$found" "$("$demo" psnr "$original" "$noisy")" \
    "$("$demo" psnr "$original" "$defaults")" "$("$demo" psnr "$original" "$auto")")$'\n'
done
"$demo" compare "$out/coffee-auto-comparison.png" --zoom 4 --crop 280,150 \
  --labels "original,noisy,defaults 16/32,auto" "$original" "$out/coffee-noise10.png" \
  "$out/coffee-noise10-defaults.png" "$out/coffee-noise10-auto.png"
cat <<TXT

--auto: the noise it measured and the thresholds it took, and the PSNR (dB)
against the original of the noisy photo, the defaults 16/32 and --auto:
$(printf '%-10s %-28s %7s %10s %9s' noise "--auto found" noisy defaults --auto)
${rows%$'\n'}
pictures:          $out/coffee-noise{5,10,20,10-grain}{,-defaults,-auto}.png
comparison:        $out/coffee-auto-comparison.png (noise 6.1)
TXT
