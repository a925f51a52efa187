#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""How well the thresholds fit the noise: the rule from a noise level to a
threshold pair, and what --noise and --auto make of noisy pictures.

Run it with Debian's /usr/bin/python3: it needs python3-numpy, python3-pil
and the pictures of python3-skimage (a python3 elsewhere on PATH may lack
them), and for kinds ffmpeg with libx264; ./run.sh quality installs them,
builds the tool and runs goals and kinds. It drives the built tool
(build/default/cli/noise-reducer) on raw BGRA frames through pipes and
writes nothing but its report on stdout.

Pictures: samples/coffee.png and samples/chelsea.png, and from python3-skimage's
data folder astronaut, rocket, motorcycle_left, retina, ihc (a microscope
slide), hubble_deep_field (a star field), grass, gravel, brick and camera (the
last four grey); pictures larger than 512 pixels are cut to their central
512 x 512 (and to even sides). Noise (derive, goals): Gaussian, independent
per pixel and channel, seeded per picture and level, rounded and clipped to
0..255. PSNR is pooled over R, G and B against the picture without added
noise.

  scripts/quality.py derive   the best common pair per noise level that
                              takes no picture more than 0.5 dB below its
                              noisy input (at 3 also on the pictures at 2)
                              and no threshold below the level below's: the
                              knots of settings/noise_rule.cpp
  scripts/quality.py goals    per level: noisy, defaults, --noise, --auto and
                              the best pair per picture; clean pictures
                              through --auto; the estimate on pure noise;
                              each goal with its figures (exit status 1 when
                              one is missed)
  scripts/quality.py kinds    the five kinds of noise of quality_noise.py
                              (white, grain, 4:2:0 video, demosaiced camera
                              noise, and that through H.264): per kind and
                              level noisy, defaults, --auto and the best pair
                              per picture (exhaustive search), the reading
                              against the sigma present, and the goals, on
                              the pictures the estimate was fitted on and
                              apart on those held back (quality_kinds.py);
                              apart from them, white noise through H.264 at
                              CRF 23 and through JPEG, and an editor's
                              1280x720 clip through H.264
"""
import argparse
import concurrent.futures
import os
import re
import subprocess
import sys

import numpy as np
from PIL import Image

import quality_kinds

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SKIMAGE = "/usr/lib/python3/dist-packages/skimage/data"
PICTURES = [
    os.path.join(ROOT, "samples", "coffee.png"),
    os.path.join(ROOT, "samples", "chelsea.png"),
] + [os.path.join(SKIMAGE, n) for n in (
    "astronaut.png", "rocket.jpg", "motorcycle_left.png", "retina.jpg", "ihc.png", "hubble_deep_field.jpg",
    "grass.png", "gravel.png", "brick.png", "camera.png")]
GOAL_LEVELS = [2, 4, 6, 8, 12, 16, 24]
RULE_LEVELS = [1, 2, 3, 4, 6, 8, 12, 16, 24, 32]
# The most a pair of the rule may take from any picture against its noisy
# input, in dB.
SAFETY = 0.5
# The pair of a level is also held to SAFETY on the pictures of the level
# below, where that level is at least LIGHTEST_SAFE_LEVEL (below it the
# filter gains nothing on average: the best common pair at 1 is 1/2) and the
# level itself at most HEAVIEST_GUARDED_LEVEL: a picture's own noise (up to
# about 1.5 here) moves the estimate of light noise a large part of the way
# to the next level (2 reads as about 2.5), of heavier noise hardly at all.
LIGHTEST_SAFE_LEVEL = 2
HEAVIEST_GUARDED_LEVEL = 3
SIDE = 512


def load(path):
    rgb = np.asarray(Image.open(path).convert("RGB")).astype(np.float64)
    h, w, _ = rgb.shape
    y0, x0 = (h - min(h, SIDE)) // 2, (w - min(w, SIDE)) // 2
    # Even sides: H.264's 4:2:0 takes no others.
    return rgb[y0:y0 + min(h, SIDE) // 2 * 2, x0:x0 + min(w, SIDE) // 2 * 2]


def add_noise(rgb, sigma, seed):
    rng = np.random.default_rng(seed)
    return np.clip(np.rint(rgb + rng.normal(0.0, sigma, rgb.shape)), 0, 255)


def to_bgra(rgb):
    h, w, _ = rgb.shape
    out = np.empty((h, w, 4), np.uint8)
    out[..., 0], out[..., 1], out[..., 2], out[..., 3] = rgb[..., 2], rgb[..., 1], rgb[..., 0], 255
    return out.tobytes()


def psnr(clean, bgra, shape):
    h, w, _ = shape
    got = np.frombuffer(bgra, np.uint8).reshape(h, w, 4)[..., 2::-1].astype(np.float64)
    mse = np.mean((got - clean) ** 2)
    return 99.0 if mse == 0 else 10.0 * np.log10(255.0 ** 2 / mse)


class Tool:
    def __init__(self, path, jobs):
        self.path = path
        self.pool = concurrent.futures.ThreadPoolExecutor(jobs)

    def run(self, args, stdin, shape):
        h, w, _ = shape
        cmd = [self.path, "--size", "%dx%d" % (w, h), "--threads", "1", "-q"] + list(args) + ["-", "-"]
        done = subprocess.run(cmd, input=stdin, capture_output=True, timeout=60)
        if done.returncode != 0 or len(done.stdout) != len(stdin):
            sys.exit("quality.py: %s failed (%d): %s" % (" ".join(cmd), done.returncode, done.stderr.decode()))
        return done.stdout

    def estimate(self, stdin, shape):
        h, w, _ = shape
        cmd = [self.path, "--size", "%dx%d" % (w, h), "--estimate", "-"]
        done = subprocess.run(cmd, input=stdin, capture_output=True, timeout=60, text=False)
        text = done.stdout.decode() + done.stderr.decode()
        m = re.search(r"noise σ≈([0-9.]+)", text)
        if done.returncode != 0 or not m:
            sys.exit("quality.py: %s failed (%d): %s" % (" ".join(cmd), done.returncode, text))
        return float(m.group(1))


class Case:
    """One picture at one noise level, and the PSNR of every pair tried."""

    def __init__(self, tool, name, clean, sigma, seed):
        self.tool, self.name, self.clean, self.sigma = tool, name, clean, sigma
        self.noisy = add_noise(clean, sigma, seed) if sigma > 0 else clean
        self.input = to_bgra(self.noisy)
        self.cache = {}

    def noisy_psnr(self):
        return psnr(self.clean, self.input, self.clean.shape)

    def args_psnr(self, args):
        key = tuple(args)
        if key not in self.cache:
            self.cache[key] = psnr(self.clean, self.tool.run(args, self.input, self.clean.shape), self.clean.shape)
        return self.cache[key]

    def pair(self, low, high):
        return self.args_psnr(["--low", str(low), "--high", str(high)])


def run_all(tool, jobs):
    """Runs (case, args) jobs in the pool; returns their PSNRs in order."""
    futures = [tool.pool.submit(case.args_psnr, args) for case, args in jobs]
    return [f.result() for f in futures]


def pair_args(low, high):
    return ["--low", str(low), "--high", str(high)]


def grid(sigma):
    lows = sorted({int(round(v)) for v in np.linspace(1.0 * sigma, 5.0 * sigma, 13)} & set(range(0, 256)))
    highs = sorted({int(round(v)) for v in np.linspace(2.0 * sigma, 13.0 * sigma, 17)} & set(range(1, 256)))
    return [(lo, hi) for lo in lows for hi in highs if hi > lo]


def climb(score, start):
    """Coordinate search from start over integer pairs 0..255, steps 8 to 1."""
    best, best_score = start, score(start)
    for step in (8, 4, 2, 1):
        moved = True
        while moved:
            moved = False
            lo, hi = best
            for cand in ((lo - step, hi), (lo + step, hi), (lo, hi - step), (lo, hi + step)):
                if not (0 <= cand[0] <= 255 and 0 <= cand[1] <= 255):
                    continue
                s = score(cand)
                if s > best_score + 1e-9:
                    best, best_score, moved = cand, s, True
    return best, best_score


def make_cases(tool, levels):
    clean = [(os.path.basename(p).split(".")[0], load(p)) for p in PICTURES]
    return {s: [Case(tool, n, c, s, 1000 * s + i) for i, (n, c) in enumerate(clean)] for s in levels}


def best_common(tool, cases, sigma, below=None, floor=(0, 0)):
    """The pair with the best mean PSNR over the cases at sigma among the safe
    ones: no picture more than SAFETY dB below its noisy input, at sigma and
    at the level below (the cases `below`), and neither threshold below the
    pair of the level below (`floor`). An estimate reads above the noise that
    was added when the picture has noise of its own, so the pair of a light
    level meets pictures of the level below."""
    def safe_mean(p):
        if p[0] < floor[0] or p[1] < floor[1]:
            return -2e9
        scores = run_all(tool, [(c, pair_args(*p)) for c in cases])
        worst = min(v - c.noisy_psnr() for v, c in zip(scores, cases))
        if below is not None:
            worst = min(worst, min(v - c.noisy_psnr()
                                   for v, c in zip(run_all(tool, [(c, pair_args(*p)) for c in below]), below)))
        return np.mean(scores) if worst >= -SAFETY else -1e9 + np.mean(scores)

    pairs = grid(sigma)
    run_all(tool, [(c, pair_args(*p)) for p in pairs for c in cases + (below or [])])
    start = max(pairs, key=safe_mean)
    return climb(safe_mean, start)


def best_per_picture(tool, case):
    pairs = grid(case.sigma)
    run_all(tool, [(case, pair_args(*p)) for p in pairs])
    start = max(pairs, key=lambda p: case.pair(*p))
    return climb(lambda p: case.pair(*p), start)


def derive(tool, levels):
    cases = make_cases(tool, levels)
    print("| σ | best common pair | mean PSNR | noisy |")
    print("|---|---|---|---|")
    knots = []
    for i, s in enumerate(levels):
        below = levels[i - 1] if i > 0 else 0
        guarded = LIGHTEST_SAFE_LEVEL <= below and s <= HEAVIEST_GUARDED_LEVEL
        (lo, hi), score = best_common(tool, cases[s], s, cases[below] if guarded else None,
                                      knots[-1][1:] if knots else (0, 0))
        knots.append((s, lo, hi))
        print("| %g | %d/%d | %.2f | %.2f |" % (s, lo, hi, score, np.mean([c.noisy_psnr() for c in cases[s]])))
        sys.stdout.flush()
    print("\nknots for settings/noise_rule.cpp:")
    print(",\n".join("    {%.1f, %d, %d}" % k for k in knots))


def goals(tool):
    cases = make_cases(tool, GOAL_LEVELS)
    rows, auto_gap, noise_gap, worst_vs_noisy = [], [], [], []
    print("| σ | noisy | defaults 16/32 | --noise σ | --auto | best pair per picture | σ̂ (median) |")
    print("|---|---|---|---|---|---|---|")
    for s in GOAL_LEVELS:
        cs = cases[s]
        run_all(tool, [(c, a) for c in cs for a in ([], ["--noise", str(s)], ["--auto"])])
        best = [best_per_picture(tool, c)[1] for c in cs]
        noisy = [c.noisy_psnr() for c in cs]
        defaults = [c.args_psnr([]) for c in cs]
        noise = [c.args_psnr(["--noise", str(s)]) for c in cs]
        auto = [c.args_psnr(["--auto"]) for c in cs]
        est = [tool.estimate(c.input, c.clean.shape) for c in cs]
        for c, a, n, b, z in zip(cs, auto, noise, best, noisy):
            auto_gap.append(b - a)
            noise_gap.append(b - n)
            worst_vs_noisy.append((a - z, c.name, s))
        print("| %d | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f |" % (s, np.mean(noisy), np.mean(defaults), np.mean(noise),
                                                               np.mean(auto), np.mean(best), np.median(est)))
        rows.append((s, cs, auto, best, est))
        sys.stdout.flush()

    print("\nper picture, --auto against the best pair (dB below it), and σ̂:")
    names = [c.name for c in rows[0][1]]
    print("| picture | " + " | ".join("σ %d" % r[0] for r in rows) + " |")
    print("|---|" + "---|" * len(rows))
    for i, n in enumerate(names):
        print("| %s | " % n + " | ".join("%.2f (%.1f)" % (r[3][i] - r[2][i], r[4][i]) for r in rows) + " |")

    clean = make_cases(tool, [0])[0]
    clean_auto = [(c.args_psnr(["--auto"]), c.name, tool.estimate(c.input, c.clean.shape)) for c in clean]
    print("\nclean pictures through --auto: " + ", ".join("%s %.2f dB (σ̂ %.2f)" % (n, p, e) for p, n, e in clean_auto))

    pure = []
    for s in [1, 2, 4, 8, 16, 24, 32]:
        flat = np.full((480, 640, 3), 128.0)
        noisy = add_noise(flat, s, 77 + s)
        pure.append((s, tool.estimate(to_bgra(noisy), flat.shape)))
    print("estimate on pure noise (flat grey 128, 640x480): " + ", ".join("σ %d: %.2f" % p for p in pure))

    worst = min(worst_vs_noisy)
    results = [
        ("--auto within 0.5 dB of the best pair per picture on average", np.mean(auto_gap) <= 0.5,
         "mean gap %.3f dB, largest %.2f dB" % (np.mean(auto_gap), max(auto_gap))),
        ("--auto never more than 0.5 dB below the noisy input", worst[0] >= -0.5,
         "worst %+.2f dB (%s, σ %d)" % worst),
        ("clean pictures through --auto at 45 dB or more", min(p for p, _, _ in clean_auto) >= 45.0,
         "lowest %.2f dB (%s)" % min(clean_auto)[:2]),
        ("--noise with the true σ within 0.3 dB of the best pair on average", np.mean(noise_gap) <= 0.3,
         "mean gap %.3f dB, largest %.2f dB" % (np.mean(noise_gap), max(noise_gap))),
        ("the estimate within 10% on pure noise, σ 1 to 32", all(abs(e - s) <= 0.1 * s for s, e in pure),
         "largest error %.1f%%" % max(100.0 * abs(e - s) / s for s, e in pure)),
    ]
    print()
    for what, ok, figures in results:
        print("%s  %s: %s" % ("met   " if ok else "MISSED", what, figures))
    return all(ok for _, ok, _ in results)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("mode", choices=["derive", "goals", "kinds"])
    parser.add_argument("--tool", default=os.path.join(ROOT, "build", "default", "cli", "noise-reducer"))
    parser.add_argument("--jobs", type=int, default=max(1, min(6, (os.cpu_count() or 2) - 1)))
    parser.add_argument("--levels", help="derive: these levels only, e.g. 2,3 (the first one's knot unguarded)")
    args = parser.parse_args()
    if not os.access(args.tool, os.X_OK):
        sys.exit("quality.py: no tool at %s (build it: cmake --preset default && cmake --build --preset default)" %
                 args.tool)
    missing = [p for p in PICTURES if not os.path.exists(p)]
    if missing:
        sys.exit("quality.py: missing pictures (apt-get install python3-skimage): " + ", ".join(missing))
    if args.mode == "kinds":
        return 0 if quality_kinds.kinds(args.tool, PICTURES, load, args.jobs) else 1
    tool = Tool(args.tool, args.jobs)
    if args.mode == "derive":
        derive(tool, [float(v) if "." in v else int(v) for v in args.levels.split(",")] if args.levels else RULE_LEVELS)
        return 0
    return 0 if goals(tool) else 1


if __name__ == "__main__":
    sys.exit(main())
