# SPDX-License-Identifier: GPL-2.0-or-later
"""The noise reducer's filter in numpy, for scripts/quality.py: the smoothed
picture and each pixel's contrast are the same for every threshold pair, so
the PSNR of all 32896 pairs with low <= high comes from sums per contrast
value, and the best pair of a picture is found by exhaustive search. The
model is checked against the built tool byte for byte (quality.py does so on
every run). Needs numpy (Debian's python3-numpy, /usr/bin/python3)."""
import numpy as np


def _half(a, b):
    return (a + b) >> 1


def neighbourhood(rgb):
    """The smoothed picture and each pixel's contrast, as the core makes
    them: rgb is h x w x 3 (0..255); returns (smoothed h x w x 3, contrast
    h x w), both int32."""
    g = rgb.astype(np.int32)
    h, w, _ = g.shape
    if w >= 2:
        b1, x1, n1 = np.empty_like(g), np.empty_like(g), np.empty_like(g)
        b1[:, :-1], x1[:, :-1], n1[:, :-1] = _half(g[:, :-1], g[:, 1:]), np.maximum(g[:, :-1], g[:, 1:]), \
            np.minimum(g[:, :-1], g[:, 1:])
        b1[:, -1] = x1[:, -1] = n1[:, -1] = g[:, -1]
        b, x, n = b1.copy(), x1.copy(), n1.copy()
        b[:, 1:] = _half(b1[:, 1:], b1[:, :-1])
        x[:, 1:] = np.maximum(x1[:, 1:], x1[:, :-1])
        n[:, 1:] = np.minimum(n1[:, 1:], n1[:, :-1])
    else:
        b, x, n = g.copy(), g.copy(), g.copy()
    if h >= 2:
        v = b[1:].copy()  # the step-1 blur of the next row
        b2, x2, n2 = b.copy(), x.copy(), n.copy()
        b2[:-1], x2[:-1], n2[:-1] = _half(b[:-1], v), np.maximum(x[:-1], v), np.minimum(n[:-1], v)
        u = b2[:-1]  # the step-2 blur of the row above
        b, x, n = b2.copy(), x2.copy(), n2.copy()
        b[1:], x[1:], n[1:] = _half(b2[1:], u), np.maximum(x2[1:], u), np.minimum(n2[1:], u)
    return b, (x - n).max(axis=2)


def blend(rgb, smoothed, contrast, low, high):
    """The filtered picture for one pair (h x w x 3, int32)."""
    f = rgb.astype(np.int32)
    r = contrast[..., None]
    out = np.where(r < low, smoothed, f)
    if high > low:
        mixed = (smoothed * (high - r) + f * (r - low)) // (high - low)
        out = np.where((r >= low) & (r < high), mixed, out)
    return out


def psnr_of_mse(mse):
    return 99.0 if mse <= 0 else 10.0 * np.log10(255.0 ** 2 / mse)


class PairSearch:
    """Every pair's PSNR against the clean picture for one noisy picture:
    exact for replaced and kept pixels, for mixed ones through per-contrast
    sums of the mix without its truncation (an offset of about half a step);
    the best few are then scored exactly."""

    def __init__(self, noisy, clean):
        self.noisy, self.clean = noisy, clean.astype(np.float64)
        self.smoothed, self.contrast = neighbourhood(noisy)
        s = self.smoothed.astype(np.float64)
        v = noisy.astype(np.float64)
        k = self.clean
        r = np.repeat(self.contrast.reshape(-1), 3)
        ds, dv = (s - k).reshape(-1), (v - s).reshape(-1)
        self.count = ds.size
        sums = lambda w: np.bincount(r, weights=w, minlength=256)[:256]
        self.keep = sums(((v - k) ** 2).reshape(-1))  # error if kept, per contrast
        self.replace = sums(ds * ds)
        self.cross, self.spread, self.base, self.diff = sums(ds * dv), sums(dv * dv), sums(ds), sums(dv)
        self.pixels = sums(np.ones_like(ds))
        self._table = None

    def exact(self, low, high):
        out = blend(self.noisy, self.smoothed, self.contrast, low, high)
        return psnr_of_mse(np.mean((out - self.clean) ** 2))

    def table(self):
        """Approximate PSNR of every pair (low, high), 256 x 256; pairs with
        low >= high act as low/low."""
        if self._table is not None:
            return self._table
        c = np.arange(256, dtype=np.float64)
        keep_above = np.concatenate([np.cumsum(self.keep[::-1])[::-1], [0.0]])  # error of r >= t kept
        replace_below = np.concatenate([[0.0], np.cumsum(self.replace)])  # error of r < t replaced
        err = np.empty((256, 256))
        for low in range(256):
            base = replace_below[low]
            err[low, :low + 1] = base + keep_above[low]
            highs = np.arange(low + 1, 256)
            if highs.size == 0:
                continue
            d = (highs - low).astype(np.float64)
            cs = c[low:]
            # mixed pixels low <= r < high: weight of the input (r - low) / d,
            # minus the truncation's mean offset (d - 1) / (2 d)
            w = (cs[None, :] - low) / d[:, None]
            off = ((d - 1) / (2 * d))[:, None]
            e = (self.replace[low:][None, :] + 2 * w * self.cross[low:][None, :] + w * w * self.spread[low:][None, :]
                 - 2 * off * (self.base[low:][None, :] + w * self.diff[low:][None, :]) + off * off *
                 self.pixels[low:][None, :])
            mask = cs[None, :] < highs[:, None]
            mixed = np.where(mask, e, 0.0).sum(axis=1)
            err[low, low + 1:] = base + mixed + keep_above[highs]
        self._table = 10.0 * np.log10(255.0 ** 2 * self.count / np.maximum(err, 1e-9))
        return self._table

    def best(self, candidates=12):
        """(low, high, PSNR) of the best pair: the approximate table's best
        candidates, their neighbours, scored exactly."""
        t = self.table()
        flat = np.argsort(t, axis=None)[::-1][:candidates]
        tried = {}
        for i in flat:
            lo, hi = divmod(int(i), 256)
            for dl in (-1, 0, 1):
                for dh in (-1, 0, 1):
                    p = (lo + dl, max(lo + dl, hi + dh))
                    if 0 <= p[0] <= 255 and 0 <= p[1] <= 255 and p not in tried:
                        tried[p] = self.exact(*p)
        (lo, hi), score = max(tried.items(), key=lambda kv: kv[1])
        return lo, hi, score
