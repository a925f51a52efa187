// SPDX-License-Identifier: GPL-2.0-or-later
// One tile's sums for the noise estimate (core/noise_tile_sums.h): the near
// and the wide stencil's residuals per channel, their products, the fourth
// powers of the near residuals' sum over the channels, per pixel and per
// block of 2 x 2 pixels, the energies beside the lines of a codec's grid,
// and the wide residuals' second and fourth powers per channel at each
// place of the 2 x 2 mosaic.
#include "core/noise_tile_sums.h"

#include <cstddef>

namespace noise_reducer {
namespace {

constexpr uint32_t kSide = kNoiseTileSize;
constexpr uint32_t kSpan = kNoiseTileSize + 2 * kNoiseTileBorder;

inline bool Clipped(const uint8_t* px) {
    return px[0] == 0 || px[0] == 255 || px[1] == 0 || px[1] == 255 || px[2] == 0 || px[2] == 255;
}

// Fixed-size planes, so that the compiler can vectorize every loop: the
// tile and its border per channel, each row's horizontal second differences
// (taps one and two pixels apart), and which pixels count (-1) and which not
// (0). Columns and rows past a smaller tile stay 0 and do not count.
struct TilePlanes {
    int16_t value[3][kSpan][kSpan];
    int16_t nearAcross[3][kSpan][kSide];
    int16_t wideAcross[3][kSpan][kSide];
    int16_t counts[kSide][kSide];
};

void LoadPlanes(const ConstFrameView& frame, uint32_t x0, uint32_t y0, uint32_t tileWidth, uint32_t tileHeight,
                TilePlanes* p) {
    constexpr uint32_t b = kNoiseTileBorder;
    for (uint32_t r = 0; r < tileHeight + 2 * b; ++r) {
        const uint8_t* row = frame.pixels + size_t(y0 - b + r) * size_t(frame.pitch) + 4 * size_t(x0 - b);
        for (uint32_t x = 0; x < tileWidth + 2 * b; ++x) {
            for (int c = 0; c < 3; ++c) p->value[c][r][x] = row[4 * x + c];
        }
    }
    for (uint32_t y = 0; y < tileHeight; ++y) {
        const uint8_t* row = frame.pixels + size_t(y0 + y) * size_t(frame.pitch) + 4 * size_t(x0);
        for (uint32_t x = 0; x < tileWidth; ++x) p->counts[y][x] = Clipped(row + 4 * x) ? 0 : -1;
    }
    for (int c = 0; c < 3; ++c) {
        for (uint32_t r = 0; r < kSpan; ++r) {
            const int16_t* v = p->value[c][r];
            for (uint32_t x = 0; x < kSide; ++x) {
                p->nearAcross[c][r][x] = int16_t(v[x + 1] - 2 * v[x + 2] + v[x + 3]);
                p->wideAcross[c][r][x] = int16_t(v[x] - 2 * v[x + 2] + v[x + 4]);
            }
        }
    }
}

// The column sums of one tile, accumulated row by row. The stencils'
// weights sum to +8 and -8, so a residual lies within +-8 * 255 and a
// column's products over the tile's 16 rows stay below 2^31 (16 times 2040
// squared); the sum of a pixel's three residuals lies within +-6120 and its
// square below 2^26 (a block's sum, 4 times that, and its square below
// 2^30). The products' tile sums are taken in 64 bits; the fourth powers
// only feed the kurtosis, which needs three digits: they are summed in
// float, in a fixed order.
struct ColumnSums {
    int32_t nearColumns[6][kSide];
    int32_t wideColumns[6][kSide];
    float fourthColumns[kSide];
    float blockSecond[kSide / 2];
    float blockFourth[kSide / 2];
    int32_t shared[2][kSide];      // the shared residual of the last two rows
    int32_t sharedColumns[kSide];  // the shared residual's squares per column
    int32_t sharedRows[kSide];     // and per row
    int32_t oddColumns[3][kSide];  // the near residuals' squares per channel on the odd rows
    int32_t colourAcross[kSide];   // the wide residuals' energy off grey on the rows beside the grid
    // Per row parity (even rows, odd rows): the wide residuals' squares and
    // fourth powers per channel, and the pixels that count, per column.
    int32_t wideSquares[2][3][kSide];
    float wideFourth[2][3][kSide];
    int32_t placePixels[2][kSide];
    int32_t pixels;
};

// Row y's residuals of both stencils per channel, 0 where a pixel does not
// count.
inline void RowResiduals(const TilePlanes& p, uint32_t y, int16_t n[3][kSide], int16_t w[3][kSide]) {
    for (int c = 0; c < 3; ++c) {
        const int16_t(*na)[kSide] = p.nearAcross[c];
        const int16_t(*wa)[kSide] = p.wideAcross[c];
        for (uint32_t x = 0; x < kSide; ++x) {
            n[c][x] = int16_t((na[y + 1][x] - 2 * na[y + 2][x] + na[y + 3][x]) & p.counts[y][x]);
            w[c][x] = int16_t((wa[y][x] - 2 * wa[y + 2][x] + wa[y + 4][x]) & p.counts[y][x]);
        }
    }
}

// Column x's products of one row's residuals r, per pair of channels.
inline void AddProducts(const int16_t r[3][kSide], uint32_t x, int32_t columns[6][kSide]) {
    columns[0][x] += int32_t(r[0][x]) * r[0][x];
    columns[1][x] += int32_t(r[1][x]) * r[1][x];
    columns[2][x] += int32_t(r[2][x]) * r[2][x];
    columns[3][x] += int32_t(r[0][x]) * r[1][x];
    columns[4][x] += int32_t(r[0][x]) * r[2][x];
    columns[5][x] += int32_t(r[1][x]) * r[2][x];
}

inline void AddRow(const TilePlanes& p, uint32_t y, bool acrossGrid, ColumnSums* s) {
    int16_t n[3][kSide], w[3][kSide];
    RowResiduals(p, y, n, w);
    int32_t* const shared = s->shared[y % 2];
    int32_t pixels = 0, rowSquares = 0;
    for (uint32_t x = 0; x < kSide; ++x) {
        AddProducts(n, x, s->nearColumns);
        AddProducts(w, x, s->wideColumns);
        shared[x] = int32_t(n[0][x]) + n[1][x] + n[2][x];
        const float square = float(shared[x] * shared[x]);
        s->fourthColumns[x] += square * square;
        pixels -= p.counts[y][x];
    }
    for (uint32_t x = 0; x < kSide; ++x) {
        s->sharedColumns[x] += shared[x] * shared[x];
        rowSquares += shared[x] * shared[x];
    }
    s->sharedRows[y] = rowSquares;
    // On the rows beside the grid's lines, the wide residuals' energy off
    // grey, 3 (a^2 + b^2 + c^2) - (a + b + c)^2, per column (that of the
    // columns beside the lines comes from their products): below
    // 3 * 3 * 2040^2 per pixel, and a column's 16 of them below 2^31.
    if (acrossGrid) {
        for (uint32_t x = 0; x < kSide; ++x) {
            const int32_t a = w[0][x], b = w[1][x], c = w[2][x], sum = a + b + c;
            s->colourAcross[x] += 3 * (a * a + b * b + c * c) - sum * sum;
        }
    }
    if (y % 2 == 1) {
        for (int c = 0; c < 3; ++c) {
            for (uint32_t x = 0; x < kSide; ++x) s->oddColumns[c][x] += int32_t(n[c][x]) * n[c][x];
        }
    }
    const uint32_t parity = y % 2;
    for (int c = 0; c < 3; ++c) {
        for (uint32_t x = 0; x < kSide; ++x) {
            const int32_t square = int32_t(w[c][x]) * w[c][x];
            s->wideSquares[parity][c][x] += square;
            s->wideFourth[parity][c][x] += float(square) * float(square);
        }
    }
    for (uint32_t x = 0; x < kSide; ++x) s->placePixels[parity][x] -= p.counts[y][x];
    s->pixels += pixels;
}

// The shared residuals' sums over the blocks of 2 x 2 pixels of the last two
// rows, one pixel of each place in a Bayer mosaic: Gaussian noise whose
// strength differs between the four places still sums to Gaussian values.
inline void AddBlocks(ColumnSums* s) {
    for (uint32_t x = 0; x < kSide / 2; ++x) {
        const int32_t block =
            s->shared[0][2 * x] + s->shared[0][2 * x + 1] + s->shared[1][2 * x] + s->shared[1][2 * x + 1];
        const float square = float(block) * float(block);
        s->blockSecond[x] += square;
        s->blockFourth[x] += square * square;
    }
}

// Whether frame coordinate v lies on either side of a boundary of the
// 8 x 8 grid from the frame's top left corner (the blocks of a codec), and
// whether the wide stencil there reaches across one (two pixels either side).
inline bool OnGrid(uint32_t v) { return v % 8 == 0 || v % 8 == 7; }
inline bool AcrossGrid(uint32_t v) { return v % 8 <= 1 || v % 8 >= 6; }

// The columns' sums added left to right.
NoiseTileSums Totals(const ColumnSums& s, uint32_t x0, uint32_t y0) {
    NoiseTileSums out = {};
    for (int c = 0; c < 3; ++c) {
        for (uint32_t x = 0; x < kSide; ++x) {
            const int32_t odd = s.oddColumns[c][x], even = s.nearColumns[c][x] - odd;
            out.placeEnergy[c][2 * (x % 2)] += even;
            out.placeEnergy[c][2 * (x % 2) + 1] += odd;
        }
    }
    for (uint32_t parity = 0; parity < 2; ++parity) {
        for (uint32_t x = 0; x < kSide; ++x) {
            const uint32_t place = 2 * (x % 2) + parity;
            for (int c = 0; c < 3; ++c) {
                out.wideEnergy[c][place] += s.wideSquares[parity][c][x];
                out.wideFourth[c][place] += double(s.wideFourth[parity][c][x]);
            }
            out.placePixels[place] += uint32_t(s.placePixels[parity][x]);
        }
    }
    for (uint32_t i = 0; i < kSide; ++i) {
        if (OnGrid(x0 + i)) out.gridShared += s.sharedColumns[i];
        if (OnGrid(y0 + i)) out.gridShared += s.sharedRows[i];
        if (AcrossGrid(x0 + i)) {
            out.gridColour += 2 * (int64_t(s.wideColumns[0][i]) + s.wideColumns[1][i] + s.wideColumns[2][i]) -
                              2 * (int64_t(s.wideColumns[3][i]) + s.wideColumns[4][i] + s.wideColumns[5][i]);
        }
        out.gridColour += s.colourAcross[i];
    }
    for (int i = 0; i < 6; ++i) {
        for (uint32_t x = 0; x < kSide; ++x) {
            out.nearProducts[i] += s.nearColumns[i][x];
            out.wideProducts[i] += s.wideColumns[i][x];
        }
    }
    double fourth = 0.0;
    for (uint32_t x = 0; x < kSide; ++x) fourth += double(s.fourthColumns[x]);
    out.sharedFourth = fourth;
    double second = 0.0;
    fourth = 0.0;
    for (uint32_t x = 0; x < kSide / 2; ++x) {
        second += double(s.blockSecond[x]);
        fourth += double(s.blockFourth[x]);
    }
    out.blockSecond = second;
    out.blockFourth = fourth;
    out.pixels = uint32_t(s.pixels);
    return out;
}

}  // namespace

void NoiseTileSumsPortable(const ConstFrameView& frame, uint32_t x0, uint32_t y0, uint32_t tileWidth,
                           uint32_t tileHeight, NoiseTileSums* sums) {
    TilePlanes p = {};
    LoadPlanes(frame, x0, y0, tileWidth, tileHeight, &p);
    ColumnSums s = {};
    for (uint32_t y = 0; y < kSide; ++y) {
        AddRow(p, y, AcrossGrid(y0 + y), &s);
        if (y % 2 == 1) AddBlocks(&s);
    }
    *sums = Totals(s, x0, y0);
}

}  // namespace noise_reducer
