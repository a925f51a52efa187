# SPDX-License-Identifier: GPL-2.0-or-later
"""scripts/quality.py kinds: --auto on the five kinds of noise of
scripts/quality_noise.py, per kind and level, against each picture's best
pair (exhaustive search through the filter's model, scripts/quality_filter.py,
checked against the tool on that pair), on the pictures the estimate's
constants were fitted on and, apart, on the pictures held back from the fit.
Beside --auto, the rule at the sigma present (what a perfect estimate would
give it): the loss that is the estimate's and not the rule's. Apart from the
five kinds: white noise through H.264 at CRF 23 and through JPEG on the same
pictures, and through H.264 on an editor's 1280 x 720 clip of the two
samples. Needs numpy, Pillow, the pictures of python3-skimage and ffmpeg
(libx264)."""
import concurrent.futures
import os
import re
import subprocess
import sys

import numpy as np

import quality_noise as qn
from quality_filter import PairSearch, psnr_of_mse

# Held back from every fit of the estimate's constants: a photograph, a
# medical picture and a grey texture.
HELD_BACK = ("rocket", "retina", "gravel")
KINDS = ("white", "grain", "video", "camera", "h264")
# Apart from the five kinds (and from their goals): white noise through
# H.264 at CRF 23, as an editor's clip with strong noise meets it; sigma 0 is
# the clean picture coded, which --auto should leave as it is.
CODED_WHITE = "h264 white"
CODED_WHITE_SIGMAS = (0, 6, 8, 12, 16)
CODED_WHITE_CRF = 23
# And white noise through JPEG at two qualities, sigma 0 the clean picture.
JPEG_WHITE = "jpeg white"
JPEG_WHITE_SIGMAS = (0, 2, 4, 8, 12)
JPEG_QUALITIES = (75, 90)
EXTRA_KINDS = (CODED_WHITE, JPEG_WHITE)
SIGMAS = (2, 4, 8, 12, 16)  # white, grain, video
CAMERA_LEVELS = (3, 6, 12, 24)  # camera and h264 (quality_noise.camera's level)
CRFS = (18, 23)
# The goals over every kind (mean loss to the best pair, dB), per kind, the
# share of frames more than 0.5 dB below their noisy input, none more than
# 1.5 dB below, and the reading's median ratio to the sigma present.
GOAL_MEAN, GOAL_KIND, GOAL_SHARE_BELOW, GOAL_WORST, GOAL_RATIO = 0.6, 0.9, 10 / 513, -1.5, (0.8, 1.25)


def bgra(rgb):
    h, w, _ = rgb.shape
    out = np.empty((h, w, 4), np.uint8)
    out[..., 0], out[..., 1], out[..., 2], out[..., 3] = rgb[..., 2], rgb[..., 1], rgb[..., 0], 255
    return out.tobytes()


def rgb_of(raw, shape):
    h, w, _ = shape
    return np.frombuffer(raw, np.uint8).reshape(h, w, 4)[..., 2::-1].astype(np.float64)


def run_tool(tool, args, noisy):
    h, w, _ = noisy.shape
    cmd = [tool, "--size", "%dx%d" % (w, h), "--threads", "1"] + args + ["-"] + ([] if "--estimate" in args else
                                                                                ["-"])
    done = subprocess.run(cmd, input=bgra(noisy), capture_output=True, timeout=120)
    if done.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (" ".join(cmd), done.returncode, done.stderr.decode()))
    return done


def make_frames(index, clean):
    """(kind, level, clean, noisy) of every kind and level, seeded per picture,
    kind and level."""
    frames = []
    for k, (kind, maker) in enumerate((("white", qn.white), ("grain", qn.grain), ("video", qn.video))):
        for s in SIGMAS:
            c, n = maker(clean, s, np.random.default_rng([index, k, s]))
            frames.append((kind, str(s), c, n))
    for lv in CAMERA_LEVELS:
        c, n = qn.camera(clean, lv, np.random.default_rng([index, 3, lv]))
        frames.append(("camera", str(lv), c, n))
        for crf in CRFS:
            c, decoded = qn.camera_h264(clean, lv, crf, np.random.default_rng([index, 4, lv, crf]))
            frames += [("h264", "%d crf%d %s" % (lv, crf, t), c, d) for t, d in zip("IB", decoded)]
    for s in CODED_WHITE_SIGMAS:
        c, decoded = qn.white_h264(clean, s, CODED_WHITE_CRF, np.random.default_rng([index, 5, s]))
        frames += [(CODED_WHITE, "%d %s" % (s, t), c, d) for t, d in zip("IB", decoded)]
    for s in JPEG_WHITE_SIGMAS:
        for q in JPEG_QUALITIES:
            c, d = qn.white_jpeg(clean, s, q, np.random.default_rng([index, 7, s]))
            frames.append((JPEG_WHITE, "%d q%d" % (s, q), c, d))
    return frames


def measure(job):
    """Every frame of one picture: the sigma present, noisy, defaults, --auto
    and the best pair's PSNR, --estimate's sigma."""
    tool, index, name, clean = job
    rows = []
    for kind, level, c, n in make_frames(index, clean):
        search = PairSearch(n.astype(np.int32), c)
        low, high, best = search.best()
        checked = psnr_of_mse(np.mean((rgb_of(run_tool(tool, ["-q", "--low", str(low), "--high", str(high)], n).stdout,
                                              n.shape) - c) ** 2))
        if abs(checked - best) > 1e-9:
            raise RuntimeError("the filter's model is not the tool's: %s %s %s, pair %d/%d: %.6f and %.6f dB" %
                               (name, kind, level, low, high, best, checked))
        auto = psnr_of_mse(np.mean((rgb_of(run_tool(tool, ["-q", "--auto"], n).stdout, n.shape) - c) ** 2))
        text = run_tool(tool, ["--estimate"], n).stdout.decode()
        m = re.search(r"noise σ≈([0-9.]+)", text)
        present = qn.present_sigma(c, n)
        # The rule at the sigma present, as a perfect estimate would give it.
        oracle = psnr_of_mse(np.mean((rgb_of(run_tool(tool, ["-q", "--noise", "%.1f" % min(64.0, present)], n).stdout,
                                             n.shape) - c) ** 2))
        rows.append(dict(name=name, kind=kind, level=level, present=present,
                         noisy=psnr_of_mse(np.mean((n - c) ** 2)), defaults=search.exact(16, 32), auto=auto,
                         best=best, pair=(low, high), read=float(m.group(1)), oracle=oracle))
    return rows


# An editor's clip: the two samples scaled up to 1280 x 720, white noise of
# CLIP_SIGMA through H.264 at CRF 23, an I and a B frame each.
CLIP_SIZE, CLIP_SIGMA = (1280, 720), 12


def clip_frames(path):
    from PIL import Image
    im = Image.open(path).convert("RGB")
    w, h = im.size
    scale = max(CLIP_SIZE[0] / w, CLIP_SIZE[1] / h)
    im = im.resize((int(np.ceil(w * scale)), int(np.ceil(h * scale))), Image.BICUBIC)
    x0, y0 = (im.size[0] - CLIP_SIZE[0]) // 2, (im.size[1] - CLIP_SIZE[1]) // 2
    clean = np.asarray(im.crop((x0, y0, x0 + CLIP_SIZE[0], y0 + CLIP_SIZE[1]))).astype(np.float64)
    return qn.white_h264(clean, CLIP_SIGMA, CODED_WHITE_CRF, np.random.default_rng([99, CLIP_SIGMA]))


def clip(tool, paths):
    """--auto on the editor's clip beside --noise CLIP_SIGMA."""
    print("\n%dx%d clip (the samples scaled up), white noise σ %d through H.264 CRF %d:" % (
        *CLIP_SIZE, CLIP_SIGMA, CODED_WHITE_CRF))
    print("| picture | frame | σ present | σ̂ | noisy | --auto | --noise %d |" % CLIP_SIGMA)
    print("|---|---|---|---|---|---|---|")
    for path in paths:
        c, decoded = clip_frames(path)
        for t, d in zip("IB", decoded):
            psnr = lambda args: psnr_of_mse(np.mean((rgb_of(run_tool(tool, ["-q"] + args, d).stdout, d.shape) - c) ** 2))
            read = float(re.search(r"noise σ≈([0-9.]+)", run_tool(tool, ["--estimate"], d).stdout.decode()).group(1))
            print("| %s | %s | %.1f | %.1f | %.2f | %.2f | %.2f |" % (
                os.path.basename(path).split(".")[0], t, qn.present_sigma(c, d), read,
                psnr_of_mse(np.mean((d - c) ** 2)), psnr(["--auto"]), psnr(["--noise", str(CLIP_SIGMA)])))


def level_key(row):
    return int(row["level"].split()[0])


def table(rows, title):
    print("\n%s: %d frames, mean PSNR (dB) per kind and level" % (title, len(rows)))
    print("| kind | level | σ present | noisy | defaults 16/32 | --auto | best pair | --auto loss | σ̂ / σ "
          "| the σ present's loss | its frames 0.5 dB below noisy |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    def row(kind, level, rs):
        mean = lambda key: np.mean([r[key] for r in rs])
        print("| %s | %s | %.1f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %d |" % (
            kind, level, mean("present"), mean("noisy"), mean("defaults"), mean("auto"), mean("best"),
            mean("best") - mean("auto"), np.median([r["read"] / r["present"] for r in rs]),
            mean("best") - mean("oracle"), sum(r["oracle"] - r["noisy"] < -0.5 for r in rs)))

    for kind in KINDS + EXTRA_KINDS:
        mine = [r for r in rows if r["kind"] == kind]
        for lv in sorted({level_key(r) for r in mine}):
            row(kind, str(lv), [r for r in mine if level_key(r) == lv])
    for kind in KINDS:
        row(kind, "all", [r for r in rows if r["kind"] == kind])
    row("every kind", "all", [r for r in rows if r["kind"] in KINDS])
    for kind in EXTRA_KINDS:
        row(kind, "all", [r for r in rows if r["kind"] == kind])


def goals(rows, title):
    """Each goal with its figures (over the five kinds); True when all are met."""
    rows = [r for r in rows if r["kind"] in KINDS]
    loss = lambda rs: np.mean([r["best"] - r["auto"] for r in rs])
    below = [r["auto"] - r["noisy"] for r in rows]
    worst = min(rows, key=lambda r: r["auto"] - r["noisy"])
    per_kind = {k: [r for r in rows if r["kind"] == k] for k in KINDS}
    ratios = {k: np.median([r["read"] / r["present"] for r in rs]) for k, rs in per_kind.items()}
    results = [
        ("--auto within %.1f dB of the best pair on average" % GOAL_MEAN, loss(rows) <= GOAL_MEAN,
         "%.2f dB" % loss(rows)),
        ("within %.1f dB on each kind" % GOAL_KIND, all(loss(rs) <= GOAL_KIND for rs in per_kind.values()),
         ", ".join("%s %.2f" % (k, loss(rs)) for k, rs in per_kind.items())),
        ("at most %.1f%% of the frames more than 0.5 dB below noisy" % (100 * GOAL_SHARE_BELOW),
         sum(b < -0.5 for b in below) <= GOAL_SHARE_BELOW * len(rows), "%d of %d" % (sum(b < -0.5 for b in below),
                                                                                       len(rows))),
        ("none more than %.1f dB below noisy" % -GOAL_WORST, worst["auto"] - worst["noisy"] >= GOAL_WORST,
         "worst %+.2f dB (%s, %s %s)" % (worst["auto"] - worst["noisy"], worst["name"], worst["kind"], worst["level"])),
        ("σ̂ / σ present, median, within %.2f to %.2f on each kind" % GOAL_RATIO,
         all(GOAL_RATIO[0] <= v <= GOAL_RATIO[1] for v in ratios.values()),
         ", ".join("%s %.2f" % kv for kv in ratios.items())),
    ]
    print("\n%s:" % title)
    for what, ok, figures in results:
        print("%s  %s: %s" % ("met   " if ok else "MISSED", what, figures))
    return all(ok for _, ok, _ in results)


def kinds(tool, pictures, load, jobs):
    if subprocess.run(["ffmpeg", "-hide_banner", "-encoders"], capture_output=True, text=True).stdout.find(
            "libx264") < 0:
        sys.exit("quality.py: kinds needs ffmpeg with libx264 (apt-get install ffmpeg)")
    names = [os.path.basename(p).split(".")[0] for p in pictures]
    work = [(tool, i, n, load(p)) for i, (n, p) in enumerate(zip(names, pictures))]
    with concurrent.futures.ProcessPoolExecutor(jobs) as pool:
        rows = [r for rs in pool.map(measure, work) for r in rs]
    fitted = [r for r in rows if r["name"] not in HELD_BACK]
    held = [r for r in rows if r["name"] in HELD_BACK]
    table(fitted, "the pictures the estimate was fitted on (%s)" % ", ".join(n for n in names if n not in HELD_BACK))
    table(held, "held back (%s)" % ", ".join(HELD_BACK))
    clip(tool, [p for p in pictures if os.path.basename(p).split(".")[0] in ("coffee", "chelsea")])
    print("\nworst frames against their noisy input:")
    for r in sorted(rows, key=lambda r: r["auto"] - r["noisy"])[:8]:
        print("  %s %s %s: %+.2f dB, σ̂ %.1f of %.1f present, best pair %d/%d" % (
            r["name"], r["kind"], r["level"], r["auto"] - r["noisy"], r["read"], r["present"], *r["pair"]))
    ok = goals(fitted, "goals on the fitted pictures")
    return goals(held, "goals on the held-back pictures") and ok
