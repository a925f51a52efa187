# SPDX-License-Identifier: GPL-2.0-or-later
"""The five kinds of noise of scripts/quality.py, each seeded: white
(independent per pixel and channel), grain (one Gaussian value on Y' of
full-range BT.709 Y'CbCr, so the same in R, G and B), video (grain plus
chroma noise of half the sigma made at half resolution, 4:2:0, upsampled),
camera (linear light, an RGGB Bayer mosaic with shot and read noise, bilinear
demosaic, sRGB, 8 bits) and camera through H.264 (yuv420p, CRF 18 or 23,
decoded; the first frame, an I frame, or the second, a B frame); apart from
those, white noise through H.264 (CRF 23, whole macroblocks) and through
JPEG (quality 75 and 90). Every maker
returns (clean, noisy), both h x w x 3 in 0..255: for the camera kinds the
clean picture is the same camera's demosaic without noise, so that noisy -
clean is the noise alone. Needs numpy and ffmpeg (for H.264)."""
import os
import subprocess
import tempfile

import numpy as np

# BT.709: Cb and Cr noise moves R, G and B by these amounts.
KR, KB = 0.2126, 0.0722
KG = 1.0 - KR - KB
CR_TO_R, CB_TO_B = 2.0 * (1.0 - KR), 2.0 * (1.0 - KB)
CB_TO_G, CR_TO_G = -CB_TO_B * KB / KG, -CR_TO_R * KR / KG


def quantize(rgb):
    return np.clip(np.rint(rgb), 0, 255)


def white(clean, sigma, rng):
    return clean, quantize(clean + rng.normal(0.0, sigma, clean.shape))


def _luma_noise(shape, sigma, rng):
    return rng.normal(0.0, sigma, shape[:2])[..., None]


def grain(clean, sigma, rng):
    return clean, quantize(clean + _luma_noise(clean.shape, sigma, rng))


def _upsample(plane, h, w):
    """Half-resolution plane to h x w, bilinear with centred samples."""
    ph, pw = plane.shape
    ys = np.clip((np.arange(h) + 0.5) / 2.0 - 0.5, 0, ph - 1)
    xs = np.clip((np.arange(w) + 0.5) / 2.0 - 0.5, 0, pw - 1)
    y0, x0 = np.floor(ys).astype(int), np.floor(xs).astype(int)
    y1, x1 = np.minimum(y0 + 1, ph - 1), np.minimum(x0 + 1, pw - 1)
    fy, fx = (ys - y0)[:, None], (xs - x0)[None, :]
    top = plane[y0][:, x0] * (1 - fx) + plane[y0][:, x1] * fx
    bottom = plane[y1][:, x0] * (1 - fx) + plane[y1][:, x1] * fx
    return top * (1 - fy) + bottom * fy


def video(clean, sigma, rng):
    h, w, _ = clean.shape
    y = _luma_noise(clean.shape, sigma, rng)[..., 0]
    cb = _upsample(rng.normal(0.0, sigma / 2.0, ((h + 1) // 2, (w + 1) // 2)), h, w)
    cr = _upsample(rng.normal(0.0, sigma / 2.0, ((h + 1) // 2, (w + 1) // 2)), h, w)
    noise = np.stack([y + CR_TO_R * cr, y + CB_TO_G * cb + CR_TO_G * cr, y + CB_TO_B * cb], axis=2)
    return clean, quantize(clean + noise)


def _to_linear(rgb):
    c = rgb / 255.0
    return np.where(c <= 0.04045, c / 12.92, ((c + 0.055) / 1.055) ** 2.4)


def _to_srgb(lin):
    c = np.clip(lin, 0.0, 1.0)
    return 255.0 * np.where(c <= 0.0031308, 12.92 * c, 1.055 * c ** (1.0 / 2.4) - 0.055)


def _convolve3(plane, kernel):
    """3 x 3 convolution, mirrored at the edges (which keeps the Bayer
    pattern's parity)."""
    p = np.pad(plane, 1, mode="reflect")
    h, w = plane.shape
    return sum(kernel[i][j] * p[i:i + h, j:j + w] for i in range(3) for j in range(3))


def _demosaic(mosaic):
    h, w = mosaic.shape
    yy, xx = np.mgrid[0:h, 0:w]
    red = (yy % 2 == 0) & (xx % 2 == 0)
    blue = (yy % 2 == 1) & (xx % 2 == 1)
    green = ~(red | blue)
    rb = [[0.25, 0.5, 0.25], [0.5, 1.0, 0.5], [0.25, 0.5, 0.25]]
    gk = [[0.0, 0.25, 0.0], [0.25, 1.0, 0.25], [0.0, 0.25, 0.0]]
    return np.stack([_convolve3(mosaic * red, rb), _convolve3(mosaic * green, gk), _convolve3(mosaic * blue, rb)], 2)


def _mosaic(lin):
    h, w, _ = lin.shape
    yy, xx = np.mgrid[0:h, 0:w]
    channel = np.where((yy % 2 == 0) & (xx % 2 == 0), 0, np.where((yy % 2 == 1) & (xx % 2 == 1), 2, 1))
    return np.take_along_axis(lin, channel[..., None], axis=2)[..., 0]


# A camera level: shot noise of variance CAMERA_SHOT * level^2 * x and read
# noise of variance (CAMERA_READ * level)^2, x the linear value 0..1.
CAMERA_SHOT = 2.0e-6
CAMERA_READ = 1.0e-3


def camera_pair(clean, level, rng):
    m = _mosaic(_to_linear(clean))
    noise = rng.normal(0.0, 1.0, m.shape) * np.sqrt(CAMERA_SHOT * level ** 2 * m + (CAMERA_READ * level) ** 2)
    return quantize(_to_srgb(_demosaic(m))), quantize(_to_srgb(_demosaic(m + noise)))


def camera(clean, level, rng):
    return camera_pair(clean, level, rng)


def h264(frames, crf):
    """Frames (n x h x w x 3) through libx264 yuv420p at crf, decoded; a
    fixed GOP of I B B P ..., so frame 0 is an I frame and frame 1 a B frame."""
    n, h, w, _ = frames.shape
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "clip.mkv")
        enc = ["ffmpeg", "-nostdin", "-v", "error", "-f", "rawvideo", "-pix_fmt", "rgb24", "-s", "%dx%d" % (w, h),
               "-r", "25", "-i", "-", "-c:v", "libx264", "-preset", "medium", "-crf", str(crf), "-pix_fmt", "yuv420p",
               "-x264-params", "keyint=250:bframes=2:b-adapt=0:scenecut=0:threads=1", "-y", path]
        subprocess.run(enc, input=frames.astype(np.uint8).tobytes(), check=True, timeout=120)
        dec = ["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"]
        out = subprocess.run(dec, capture_output=True, check=True, timeout=120).stdout
    return np.frombuffer(out, np.uint8).reshape(n, h, w, 3).astype(np.float64)


def camera_h264(clean, level, crf, rng, frames=4):
    """(clean, [I frame, B frame]) of camera noise at level through H.264."""
    pairs = [camera_pair(clean, level, rng) for _ in range(frames)]
    decoded = h264(np.stack([p[1] for p in pairs]), crf)
    return pairs[0][0], [decoded[0], decoded[1]]


def white_h264(clean, sigma, crf, rng, frames=4):
    """(clean, [I frame, B frame]) of white noise of sigma through H.264, the
    picture cut to sides divisible by 16 (whole macroblocks from the top left
    corner, as an editor's clip has); sigma 0 is the clean picture coded."""
    h, w, _ = clean.shape
    clean = clean[:h // 16 * 16, :w // 16 * 16]
    noisy = [white(clean, sigma, rng)[1] for _ in range(frames)]
    decoded = h264(np.stack(noisy), crf)
    return clean, [decoded[0], decoded[1]]


def white_jpeg(clean, sigma, quality, rng):
    """(clean, decoded) of white noise of sigma through JPEG at quality
    (Pillow's encoder, 4:2:0); sigma 0 is the clean picture coded."""
    import io
    from PIL import Image
    buf = io.BytesIO()
    Image.fromarray(white(clean, sigma, rng)[1].astype(np.uint8)).save(buf, "JPEG", quality=quality)
    buf.seek(0)
    return clean, np.asarray(Image.open(buf).convert("RGB")).astype(np.float64)


def present_sigma(clean, noisy):
    """The noise present: per pixel, pooled over R, G and B."""
    return float(np.sqrt(np.mean((noisy - clean) ** 2)))
