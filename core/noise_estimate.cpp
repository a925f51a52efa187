// SPDX-License-Identifier: GPL-2.0-or-later
// The noise estimate (see core/noise_estimate.h): tile sums of the channels'
// residual products, each tile's covariance read for its noise, the median
// over the tiles.
#include "core/noise_estimate.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace noise_reducer {
namespace {

// White noise of variance v gives the stencil's residual the variance 36 v.
constexpr double kStencilGain = 36.0;

// The median of the smallest eigenvalue of a tile's covariance, on pure
// Gaussian noise, is this fraction of the noise's variance: the smallest of
// three eigenvalues of a sample covariance sits below the true one. Measured
// on frames of pure noise, sigma 2 to 32 (tests/core/noise_estimate_tests.cpp
// holds the estimate to the true sigma).
constexpr double kSmallestEigenvalueBias = 0.762;

// A share of a tile's pixels: numerator / denominator.
struct TileShare {
    uint32_t numerator, denominator;
};

// A tile is whole when at least kWholeTileShare of its pixels are not
// clipped, and partial when at least kPartialTileShare are; the estimate
// rests on the whole tiles. When fewer than kFewestTiles are whole, the
// partial tiles join them (the estimate then reads low, but says something).
constexpr TileShare kWholeTileShare{3, 4};
constexpr TileShare kPartialTileShare{1, 4};
constexpr uint32_t kFewestTiles = 8;

// Whether pixels of a tile of area pixels make up at least the share (exact:
// a tile's area is at most kNoiseTileSize squared).
constexpr bool HasShare(uint32_t pixels, uint32_t area, TileShare share) {
    return pixels * share.denominator >= area * share.numerator;
}

// The two channels whose correlation the one-factor model needs to separate
// a channel's noise from the shared texture must correlate at least this
// much; below it, the channel's own variance is taken (there is no texture
// to remove, or none that the tile shows).
constexpr double kSharedTextureCorrelation = 0.3;

inline bool Clipped(const uint8_t* px) {
    return px[0] == 0 || px[0] == 255 || px[1] == 0 || px[1] == 255 || px[2] == 0 || px[2] == 255;
}

// The smallest eigenvalue of the symmetric 3 by 3 matrix with diagonal a and
// off-diagonal entries b01, b02, b12 (the closed form through the angle of
// the characteristic cubic's roots).
double SmallestEigenvalue(const double a[3], double b01, double b02, double b12) {
    const double offSquares = b01 * b01 + b02 * b02 + b12 * b12;
    const double mean = (a[0] + a[1] + a[2]) / 3.0;
    const double d0 = a[0] - mean, d1 = a[1] - mean, d2 = a[2] - mean;
    const double spread2 = d0 * d0 + d1 * d1 + d2 * d2 + 2.0 * offSquares;
    if (spread2 <= 0.0) return mean;
    const double p = std::sqrt(spread2 / 6.0);
    // det((A - mean I) / p) / 2, within [-1, 1] up to rounding.
    const double e0 = d0 / p, e1 = d1 / p, e2 = d2 / p, f01 = b01 / p, f02 = b02 / p, f12 = b12 / p;
    const double det = e0 * (e1 * e2 - f12 * f12) - f01 * (f01 * e2 - f12 * f02) + f02 * (f01 * f12 - e1 * f02);
    const double r = std::min(1.0, std::max(-1.0, det / 2.0));
    const double phi = std::acos(r) / 3.0;
    constexpr double kThirdTurn = 2.0943951023931954923;  // 2 pi / 3
    return mean + 2.0 * p * std::cos(phi + kThirdTurn);
}

// A tile's covariance read as one texture shared by the channels plus noise
// of each channel's own variance: channel i's noise is
// C(i,i) - C(i,j) C(i,k) / C(j,k) for the other two channels j, k.
double ChannelNoise(const double c[3][3], int i) {
    const int j = i == 0 ? 1 : 0, k = i == 2 ? 1 : 2;
    const double shared = c[j][k];
    if (shared > kSharedTextureCorrelation * std::sqrt(c[j][j] * c[k][k])) {
        return std::max(0.0, c[i][i] - c[i][j] * c[i][k] / shared);
    }
    return c[i][i];
}

// The median of values[0, n), n >= 1, reordering them: the middle one, or
// the mean of the two middle ones.
double Median(float* values, uint32_t n) {
    float* mid = values + n / 2;
    std::nth_element(values, mid, values + n);
    if (n % 2) return *mid;
    return (double(*std::max_element(values, mid)) + double(*mid)) / 2.0;
}

}  // namespace

void NoiseTileSumsPortable(const ConstFrameView& frame, uint32_t x0, uint32_t y0, uint32_t tileWidth,
                           uint32_t tileHeight, NoiseTileSums* sums) {
    // Fixed-size planes, so that the compiler can vectorize every loop: the
    // tile and its border per channel, each row's horizontal second
    // differences, and which pixels count (-1) and which not (0). Columns and
    // rows past a smaller tile stay 0 and do not count.
    constexpr uint32_t kSide = kNoiseTileSize, kBorder = kNoiseTileSize + 2;
    int16_t value[3][kBorder][kBorder] = {};
    int16_t across[3][kBorder][kSide];
    int16_t counts[kSide][kSide] = {};
    for (uint32_t r = 0; r < tileHeight + 2; ++r) {
        const uint8_t* row = frame.pixels + size_t(y0 - 1 + r) * size_t(frame.pitch) + 4 * size_t(x0 - 1);
        for (uint32_t x = 0; x < tileWidth + 2; ++x) {
            for (int c = 0; c < 3; ++c) value[c][r][x] = row[4 * x + c];
        }
    }
    for (uint32_t y = 0; y < tileHeight; ++y) {
        const uint8_t* row = frame.pixels + size_t(y0 + y) * size_t(frame.pitch) + 4 * size_t(x0);
        for (uint32_t x = 0; x < tileWidth; ++x) counts[y][x] = Clipped(row + 4 * x) ? 0 : -1;
    }
    for (int c = 0; c < 3; ++c) {
        for (uint32_t r = 0; r < kBorder; ++r) {
            for (uint32_t x = 0; x < kSide; ++x) {
                across[c][r][x] = int16_t(value[c][r][x] - 2 * value[c][r][x + 1] + value[c][r][x + 2]);
            }
        }
    }
    // The stencil's weights sum to +8 and -8, so a residual lies within
    // +-8 * 255 and a column's products over the tile's 16 rows stay below
    // 2^31 (16 times 2040 squared); the tile's sum is taken in 64 bits.
    int32_t columnProducts[6][kSide] = {};
    int32_t pixels = 0;
    for (uint32_t y = 0; y < kSide; ++y) {
        int16_t e[3][kSide];
        for (int c = 0; c < 3; ++c) {
            for (uint32_t x = 0; x < kSide; ++x) {
                e[c][x] = int16_t((across[c][y][x] - 2 * across[c][y + 1][x] + across[c][y + 2][x]) & counts[y][x]);
            }
        }
        for (uint32_t x = 0; x < kSide; ++x) {
            columnProducts[0][x] += int32_t(e[0][x]) * e[0][x];
            columnProducts[1][x] += int32_t(e[1][x]) * e[1][x];
            columnProducts[2][x] += int32_t(e[2][x]) * e[2][x];
            columnProducts[3][x] += int32_t(e[0][x]) * e[1][x];
            columnProducts[4][x] += int32_t(e[0][x]) * e[2][x];
            columnProducts[5][x] += int32_t(e[1][x]) * e[2][x];
            pixels -= counts[y][x];
        }
    }
    int64_t products[6] = {0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 6; ++i) {
        for (uint32_t x = 0; x < kSide; ++x) products[i] += columnProducts[i][x];
    }
    for (int i = 0; i < 6; ++i) sums->products[i] = products[i];
    sums->pixels = uint32_t(pixels);
}

int32_t EstimateNoise(const ConstFrameView& frame, const NoiseEstimateScratch& scratch, NoiseEstimate* estimate) {
    if (estimate == nullptr || scratch.values == nullptr || scratch.count < kNoiseEstimateScratchValues) return -1;
    *estimate = NoiseEstimate{0.0f, {0.0f, 0.0f, 0.0f}, 0, 0};
    if (frame.width < 3 || frame.height < 3) return 0;

    // Tiles cover the pixels that have all eight neighbours, centred; a
    // frame too small for one whole tile has one smaller tile.
    const uint32_t innerWidth = frame.width - 2, innerHeight = frame.height - 2;
    const uint32_t tileWidth = std::min(kNoiseTileSize, innerWidth), tileHeight = std::min(kNoiseTileSize, innerHeight);
    const uint32_t columns = innerWidth / tileWidth, rows = innerHeight / tileHeight;
    const uint32_t left = 1 + (innerWidth - columns * tileWidth) / 2, top = 1 + (innerHeight - rows * tileHeight) / 2;
    // Every step-th tile across and down: the smallest step that keeps
    // within kNoiseTileBudget tiles and within one tile in kNoiseTileShare,
    // though never below kNoiseTileFloor tiles.
    const uint64_t tiles = uint64_t(columns) * rows;
    const uint64_t most =
        std::max<uint64_t>(kNoiseTileFloor, std::min<uint64_t>(kNoiseTileBudget, tiles / kNoiseTileShare));
    uint32_t step = 1;
    while (uint64_t((columns + step - 1) / step) * uint64_t((rows + step - 1) / step) > most) ++step;

    // In each region (smallest eigenvalue, each channel's noise) of the scratch: whole tiles from the front,
    // partial tiles from the back.
    float* const smallest = scratch.values;
    float* const channel[3] = {scratch.values + kNoiseTileBudget, scratch.values + 2 * kNoiseTileBudget,
                               scratch.values + 3 * kNoiseTileBudget};
    const uint32_t area = tileWidth * tileHeight;
    uint32_t whole = 0, partial = 0, sampled = 0;
    for (uint32_t ty = 0; ty < rows; ty += step) {
        for (uint32_t tx = 0; tx < columns; tx += step) {
            ++sampled;
            NoiseTileSums sums;
            NoiseTileSumsPortable(frame, left + tx * tileWidth, top + ty * tileHeight, tileWidth, tileHeight, &sums);
            if (sums.pixels == 0 || !HasShare(sums.pixels, area, kPartialTileShare)) continue;
            const bool isWhole = HasShare(sums.pixels, area, kWholeTileShare);
            const double n = double(sums.pixels);
            double c[3][3];
            c[0][0] = double(sums.products[0]) / n;
            c[1][1] = double(sums.products[1]) / n;
            c[2][2] = double(sums.products[2]) / n;
            c[0][1] = c[1][0] = double(sums.products[3]) / n;
            c[0][2] = c[2][0] = double(sums.products[4]) / n;
            c[1][2] = c[2][1] = double(sums.products[5]) / n;
            const double diagonal[3] = {c[0][0], c[1][1], c[2][2]};
            const uint32_t slot = isWhole ? whole++ : kNoiseTileBudget - 1 - partial++;
            smallest[slot] = float(std::max(0.0, SmallestEigenvalue(diagonal, c[0][1], c[0][2], c[1][2])));
            for (int i = 0; i < 3; ++i) channel[i][slot] = float(ChannelNoise(c, i));
        }
    }
    estimate->tilesSampled = sampled;
    // Too few whole tiles: the partial ones join them (moved next to them).
    uint32_t used = whole;
    if (whole < kFewestTiles && partial > 0) {
        if (whole + partial < kNoiseTileBudget) {
            for (float* region : {smallest, channel[0], channel[1], channel[2]}) {
                std::memmove(region + whole, region + kNoiseTileBudget - partial, partial * sizeof(float));
            }
        }
        used = whole + partial;
    }
    if (used == 0) return 0;
    estimate->tilesUsed = used;
    estimate->sigma = float(std::sqrt(Median(smallest, used) / (kStencilGain * kSmallestEigenvalueBias)));
    for (int i = 0; i < 3; ++i) estimate->channelSigma[i] = float(std::sqrt(Median(channel[i], used) / kStencilGain));
    return 0;
}

}  // namespace noise_reducer
