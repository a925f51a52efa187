// SPDX-License-Identifier: GPL-2.0-or-later
// The noise estimate (see core/noise_estimate.h): each tile's covariances
// split into a shared and a colour part with one-colour texture taken out,
// the texture guard from the shared residual's kurtosis, and the flattest
// fifth of the tiles.
#include "core/noise_estimate.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/noise_mosaic.h"

namespace noise_reducer {
namespace {

using mosaic::MosaicContrast;
using mosaic::OrderOf;
using mosaic::OwnReading;
using mosaic::PlaceTotals;
using mosaic::RedPlace;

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

// The one-colour texture is taken out of the shared part only when the
// shared and the colour residuals correlate at least this much in the
// texture's colour direction; below it the shared part is taken whole (the
// tile shows no texture of a colour to take out).
constexpr double kTextureCorrelation = 0.3;

// The measured constants of the estimate (scripts/quality.py fits them on
// its own pictures and holds some back): the quantile of the tiles read and
// the gain that makes it read pure white noise right (the flattest fifth of
// noise's tiles lies below its mean), the weight of what the wide stencil
// sees beyond the near one, and the texture guard. The guard reads the
// kurtosis of the shared residual, per pixel for the shared part and per
// block of 2 x 2 pixels for the wide part (demosaiced noise differs in
// strength between the places of the mosaic, which makes its per-pixel
// residual heavy-tailed too): up to Gaussian noise's kurtosis (a little
// below 3 for a tile's 256 pixels, or its 64 blocks) nothing is set aside,
// from an excess of kSharedExcess (kWideExcess) on all of that part, and in
// between a share that grows as the root of the excess. The guard's kurtosis
// is the median over the tiles ranked kGuardFrom..kGuardTo by their near
// reading.
constexpr double kFlatQuantile = 0.2;
constexpr double kPureNoiseGain = 1.04;
constexpr double kWideWeight = 1.5;
constexpr double kPixelGaussianKurtosis = 2.95, kSharedExcess = 0.5;
constexpr double kBlockGaussianKurtosis = 3.0, kWideExcess = 0.1;
constexpr double kGuardFrom = 0.2, kGuardTo = 0.5;

// Two kinds of noise leave a pattern that texture does not. A block codec
// (H.264, MPEG, JPEG) leaves its error on an 8 x 8 grid from the frame's
// corner: the shared residual's energy on the pixels either side of the
// grid's lines, against half of it all (their share of a tile), is about 1
// for noise and texture and 1.2 to 1.9 after a codec, whose noise is as
// heavy-tailed as texture. Its mean over every tile used is read (a texture
// of a period near 8 gives each tile a ratio by the tile's place, which the
// tiles of one band of readings would pick unevenly); from kGridFrom the
// guard eases, and from kGridFrom + kGridSpan keeps it all.
// A demosaic leaves each channel's noise stronger at its own places of the
// 2 x 2 mosaic (MosaicContrast): the median over the guard's tiles is 0 to
// 0.2 for other noise and for texture, 0.9 to 2.5 for a bilinear demosaic's
// (its magnitude: the sign tells the mosaic's order). From kMosaicFrom to kMosaicFrom + kMosaicSpan the quantile read
// and the wide stencil's weight move to kMosaicQuantile and kMosaicWideWeight: a camera's noise grows with the
// brightness, so its flattest tiles are where it is weakest, and lies lower in frequency.
constexpr double kGridFrom = 1.2, kGridSpan = 0.1;
constexpr double kMosaicFrom = 0.4, kMosaicSpan = 0.3;
constexpr double kMosaicQuantile = 0.4, kMosaicWideWeight = 2.0;

// A codec that keeps strong noise in its luma (x264 at CRF 23 keeps most of
// white noise's luma from sigma 12 up) shows no grid there, but its chroma,
// coded at half resolution in blocks of 8 x 8 pixels and quantized harder,
// still does: the wide residuals' energy off grey where the wide stencil
// reaches across the grid's lines (half of each tile's columns and rows)
// against all of it, pooled over the tiles, is at most 1.07 without a codec
// and mostly 1.1 to 1.5 after one (from kColourGridFrom the guard eases, and
// from kColourGridFrom + kColourGridSpan keeps it all). Such noise is read
// where the shared residual is also about as strong in the wide stencil as
// in the near one, as white noise is, in its median over the guard's tiles
// (kSpectrumFrom and up sets the easing aside, all of it from kSpectrumFrom
// + kSpectrumSpan): texture, and what a codec makes of it, are stronger in
// the wide stencil (2 to 10 times in the flatter tiles of the grey
// textures), and would be read whole. Sparse specks are as white as noise
// but far heavier-tailed: from a kurtosis of kSpeckFrom (a codec's noise
// gives 2.9 to 4.6) the easing is set aside too, all of it from kSpeckFrom +
// kSpeckSpan.
// A tile's wide over near shared variance is read as (wide + e) / (near + e),
// e = kSpectrumFloor a variance on the scale of the estimate: a tile without
// residual counts as white.
constexpr double kColourGridFrom = 1.1, kColourGridSpan = 0.05;
constexpr double kSpectrumFrom = 1.8, kSpectrumSpan = 0.3;
constexpr double kSpeckFrom = 5.0, kSpeckSpan = 1.0;
constexpr double kSpectrumFloor = 0.01;
// A codec that quantizes the chroma away (JPEG at quality 90, H.264's B
// frames) keeps white noise in the luma alone, where no grid may show: the
// residual is then grey and white (as above) but heavier-tailed than
// Gaussian noise (kurtosis 3.3 to 4.5), which the guard would set aside
// whole. Where the near stencil's colour part is at most kColourlessFrom of
// its shared part (median over the guard's tiles; white noise gives about
// 2, a codec's luma noise without chroma 0.01 or less, grain too and most
// of a video's noise, whose chroma is at half resolution), none from
// kColourlessFrom + kColourlessSpan, the guard keeps the shared part as far
// as an excess of kColourlessExcess allows. Grey texture is not white: its
// spectrum sets the easing aside.
constexpr double kColourlessFrom = 0.05, kColourlessSpan = 0.05;
constexpr double kColourlessExcess = 1.5;
// What a codec makes of texture is on its grid too, and the luma's grid
// alone would ease the guard for it: texture throughout decoded from JPEG
// or H.264 without noise (gravel, grass, a microscope slide) would read as
// strong noise. Its shared residual is far stronger in the wide stencil
// than in the near one: in the median over the guard's tiles 8 to 15 times
// for the grey textures and the microscope slide coded without noise,
// mostly 2 to 8 for a codec's strong noise. From kCodedTextureFrom the
// luma's grid eases the guard less, from kCodedTextureFrom +
// kCodedTextureSpan not at all (the least loss over the fitted pictures'
// frames through JPEG and H.264).
constexpr double kCodedTextureFrom = 7.0, kCodedTextureSpan = 1.0;
// Below that, the luma's grid eases the guard of the near stencil's shared
// part, but that of the wide stencil only where the shared residual is less
// than kCodedWideFrom times stronger in it than in the near one, none from
// kCodedWideFrom + kCodedWideSpan: the wide stencil sees what a codec leaves
// of texture far more than the near one, and grey texture throughout coded
// with light noise (a ratio of 5.6 to 6.8) read as strong noise from it, up
// to 4 dB below the coded input; a codec's noise that the luma's grid shows
// mostly lies below (the least loss over the fitted pictures' frames with no
// frame more than 0.5 dB further below its input).
constexpr double kCodedWideFrom = 4.5, kCodedWideSpan = 1.0;
// Where the luma's grid eases the guard and the residual still has its
// colour (the colourless share above is low), the codec kept strong noise
// of a camera, whose strength grows with the brightness and which a codec
// flattens most where the picture is flat: the flattest tiles read a third
// to a half of it. There the quantile read moves to kCodedQuantile, as far
// as both show (the least loss over the fitted pictures' frames through
// H.264; grey residuals, whether a codec's texture or its luma noise, are
// not moved: grey texture coded with light noise read above its error).
constexpr double kCodedQuantile = 0.6;

// Where the mosaic shows, its noise is read at each channel's own places
// (core/noise_mosaic.h): the frame reads the tiles' kOwnQuantile quantile
// times kOwnGain (a camera's noise grows with the brightness, so the
// flattest tiles are where it is weakest). Texture passes the demosaic as
// the noise does, so a guard of its own: the kurtosis of the wide residuals
// at the own places (each channel's against its own second moment, then
// their mean), its median over the tiles ranked kGuardFrom..kGuardTo by that
// reading, keeps all of it up to kOwnGaussianKurtosis and none from an
// excess of kOwnExcess, the root of the excess in between. What it keeps, as
// far as the mosaic shows, lifts the reading to it (never lowers it).
constexpr double kOwnQuantile = 0.5, kOwnGain = 1.1;
constexpr double kOwnGaussianKurtosis = 2.95, kOwnExcess = 0.05;

// The scratch's regions, kNoiseTileBudget floats each: per tile its near
// reading, the shared and colour variances of both stencils, the kurtosis
// per pixel and per block, the grid's and the mosaic's ratios, the wide
// residuals' colour energy across the grid's lines and in all, the shared
// part's wide over near variance, the reading at a demosaic's own places and
// its kurtosis for each of the mosaic's four orders (red's place, kOwn +
// place), and two regions to sort in.
enum Region {
    kNear,
    kNearShared,
    kNearColour,
    kWideShared,
    kWideColour,
    kPixelKurtosis,
    kBlockKurtosis,
    kGrid,
    kMosaic,
    kColourGrid,
    kColourAll,
    kSpectrum,
    kOwn,
    kOwnKurtosis = kOwn + 4,
    kSortA = kOwnKurtosis + 4,
    kSortB,
    kRegions
};
static_assert(kRegions * size_t(kNoiseTileBudget) <= kNoiseEstimateScratchValues, "scratch holds every region");

struct Split {
    double shared;  // variance along grey (1, 1, 1) / sqrt(3), the one-colour texture taken out
    double colour;  // variance per colour direction (the smaller of the two)
};

// Products 00, 11, 22, 01, 02, 12 over n pixels, read in the basis u (grey),
// p (1, -1, 0) / sqrt(2), q (1, 1, -2) / sqrt(6), and split. In the colour
// plane (p, q) a texture of one colour adds variance along one direction
// only: the smaller eigenvalue is the colour noise, the larger one's
// direction the texture's. Its covariance with u then says how much of u's
// variance the texture makes: cov^2 / (larger - smaller).
Split SplitCovariance(const int64_t products[6], double n) {
    const double c00 = products[0] / n, c11 = products[1] / n, c22 = products[2] / n;
    const double c01 = products[3] / n, c02 = products[4] / n, c12 = products[5] / n;
    const double uu = (c00 + c11 + c22 + 2.0 * (c01 + c02 + c12)) / 3.0;
    const double pp = (c00 + c11 - 2.0 * c01) / 2.0;
    const double qq = (c00 + c11 + 4.0 * c22 + 2.0 * c01 - 4.0 * c02 - 4.0 * c12) / 6.0;
    const double pq = (c00 - c11 - 2.0 * c02 + 2.0 * c12) / std::sqrt(12.0);
    const double up = (c00 - c11 + c02 - c12) / std::sqrt(6.0);
    const double uq = (c00 + c11 - 2.0 * c22 + 2.0 * c01 - c02 - c12) / std::sqrt(18.0);
    const double half = (pp + qq) / 2.0, disc = std::sqrt(std::max(0.0, (pp - qq) * (pp - qq) / 4.0 + pq * pq));
    const double larger = half + disc, smaller = half - disc;
    // The larger eigenvalue's direction in the plane.
    double dp = pq, dq = larger - pp;
    if (std::fabs(dp) + std::fabs(dq) <= 1e-12) dp = larger - qq, dq = pq;
    const double norm = std::sqrt(dp * dp + dq * dq);
    double shared = uu;
    if (norm > 1e-12 && larger - smaller > 0.0) {
        const double cov = (up * dp + uq * dq) / norm;
        if (cov * cov > kTextureCorrelation * kTextureCorrelation * uu * larger) {
            shared = uu - cov * cov / (larger - smaller);
        }
    }
    return Split{std::max(0.0, shared), std::max(0.0, smaller)};
}

// Linear interpolation between order statistics, as the quantile of
// scripts/quality.py: values[0, n), n >= 1, reordered.
double Quantile(float* values, uint32_t n, double q) {
    std::sort(values, values + n);
    const double at = q * double(n - 1);
    const uint32_t i = uint32_t(at);
    if (i + 1 >= n) return values[n - 1];
    return values[i] + (at - double(i)) * (double(values[i + 1]) - double(values[i]));
}

// Where the tiles lie and which are looked at.
struct TileLattice {
    uint32_t tileWidth, tileHeight, columns, rows, left, top, step;
};

TileLattice Lattice(uint32_t width, uint32_t height) {
    // Tiles cover the pixels with a whole border around them, centred; a
    // frame too small for one whole tile has one smaller tile.
    const uint32_t innerWidth = width - 2 * kNoiseTileBorder, innerHeight = height - 2 * kNoiseTileBorder;
    TileLattice t{};
    t.tileWidth = std::min(kNoiseTileSize, innerWidth);
    t.tileHeight = std::min(kNoiseTileSize, innerHeight);
    t.columns = innerWidth / t.tileWidth;
    t.rows = innerHeight / t.tileHeight;
    t.left = kNoiseTileBorder + (innerWidth - t.columns * t.tileWidth) / 2;
    t.top = kNoiseTileBorder + (innerHeight - t.rows * t.tileHeight) / 2;
    // Every step-th tile across and down: the smallest step that keeps
    // within kNoiseTileBudget tiles and within one tile in kNoiseTileShare,
    // though never below kNoiseTileFloor tiles.
    const uint64_t tiles = uint64_t(t.columns) * t.rows;
    const uint64_t most =
        std::max<uint64_t>(kNoiseTileFloor, std::min<uint64_t>(kNoiseTileBudget, tiles / kNoiseTileShare));
    t.step = 1;
    while (uint64_t((t.columns + t.step - 1) / t.step) * uint64_t((t.rows + t.step - 1) / t.step) > most) ++t.step;
    return t;
}

float* RegionOf(const NoiseEstimateScratch& scratch, Region r) { return scratch.values + size_t(r) * kNoiseTileBudget; }

// One tile's readings into slot of every per-tile region.
void StoreTile(const NoiseTileSums& sums, const NoiseEstimateScratch& scratch, uint32_t slot) {
    const double n = double(sums.pixels);
    const Split nearSplit = SplitCovariance(sums.nearProducts, n), wideSplit = SplitCovariance(sums.wideProducts, n);
    const double nearShared = nearSplit.shared / (3.0 * kNoiseStencilGain);
    const double wideShared = wideSplit.shared / (3.0 * kNoiseStencilGain);
    RegionOf(scratch, kNear)[slot] = float((nearSplit.shared + 2.0 * nearSplit.colour) / (3.0 * kNoiseStencilGain));
    RegionOf(scratch, kNearShared)[slot] = float(nearShared);
    RegionOf(scratch, kNearColour)[slot] = float(2.0 * nearSplit.colour / (3.0 * kNoiseStencilGain));
    RegionOf(scratch, kWideShared)[slot] = float(wideShared);
    RegionOf(scratch, kWideColour)[slot] = float(2.0 * wideSplit.colour / (3.0 * kNoiseStencilGain));
    // The shared residual's second moment is the sum of all nine products.
    const int64_t* p = sums.nearProducts;
    const double second = double(p[0] + p[1] + p[2] + 2 * (p[3] + p[4] + p[5])) / n;
    RegionOf(scratch, kPixelKurtosis)[slot] = second > 0.0 ? float(sums.sharedFourth / n / (second * second)) : 0.0f;
    const double blocks = n / 4.0, blockSecond = sums.blockSecond / blocks;
    RegionOf(scratch, kBlockKurtosis)[slot] =
        blockSecond > 0.0 ? float(sums.blockFourth / blocks / (blockSecond * blockSecond)) : 0.0f;
    RegionOf(scratch, kGrid)[slot] = second > 0.0 ? float(double(sums.gridShared) / (0.5 * second * n)) : 0.0f;
    RegionOf(scratch, kMosaic)[slot] = float(MosaicContrast(sums));
    // The wide residuals' energy off grey over the tile: 3 times the trace
    // less the sum of all nine products.
    const int64_t* w = sums.wideProducts;
    RegionOf(scratch, kColourGrid)[slot] = float(sums.gridColour);
    RegionOf(scratch, kColourAll)[slot] = float(2 * (w[0] + w[1] + w[2]) - 2 * (w[3] + w[4] + w[5]));
    RegionOf(scratch, kSpectrum)[slot] = float((wideShared + kSpectrumFloor) / (nearShared + kSpectrumFloor));
    for (uint32_t red = 0; red < 4; ++red) {
        OwnReading(sums, OrderOf(red), &RegionOf(scratch, Region(kOwn + red))[slot],
                   &RegionOf(scratch, Region(kOwnKurtosis + red))[slot]);
    }
}

// Reads the lattice's tiles into the scratch; returns the tiles used
// (whole ones, or all when too few are whole) and counts the sampled ones.
uint32_t ReadTiles(const ConstFrameView& frame, const TileLattice& t, const NoiseEstimateScratch& scratch,
                   uint32_t* sampled, PlaceTotals* places) {
    // Whole tiles from the front of each region, partial ones from the back.
    const uint32_t area = t.tileWidth * t.tileHeight;
    uint32_t whole = 0, partial = 0;
    PlaceTotals wholePlaces{}, partialPlaces{};
    *sampled = 0;
    for (uint32_t ty = 0; ty < t.rows; ty += t.step) {
        for (uint32_t tx = 0; tx < t.columns; tx += t.step) {
            ++*sampled;
            NoiseTileSums sums;
            NoiseTileSumsPortable(frame, t.left + tx * t.tileWidth, t.top + ty * t.tileHeight, t.tileWidth,
                                  t.tileHeight, &sums);
            if (sums.pixels == 0 || !HasShare(sums.pixels, area, kPartialTileShare)) continue;
            const bool isWhole = HasShare(sums.pixels, area, kWholeTileShare);
            StoreTile(sums, scratch, isWhole ? whole++ : kNoiseTileBudget - 1 - partial++);
            (isWhole ? wholePlaces : partialPlaces).Add(sums);
        }
    }
    *places = wholePlaces;
    if (whole >= kFewestTiles || partial == 0) return whole;
    places->Add(partialPlaces);
    // Too few whole tiles: the partial ones join them (moved next to them).
    if (whole + partial < kNoiseTileBudget) {
        for (int r = kNear; r < kSortA; ++r) {
            float* region = RegionOf(scratch, Region(r));
            std::memmove(region + whole, region + kNoiseTileBudget - partial, partial * sizeof(float));
        }
    }
    return whole + partial;
}

// A guard's statistic (region which): its median over the tiles ranked
// kGuardFrom to kGuardTo by their reading in region by, the near one unless
// said (ties at the band's ends all join).
double BandMedian(const NoiseEstimateScratch& scratch, uint32_t used, Region which, Region by = kNear) {
    float* const ranked = RegionOf(scratch, kSortA);
    float* const band = RegionOf(scratch, kSortB);
    const float* const near = RegionOf(scratch, by);
    const float* const values = RegionOf(scratch, which);
    std::memcpy(ranked, near, used * sizeof(float));
    std::sort(ranked, ranked + used);
    const uint32_t from = uint32_t(kGuardFrom * used);
    const uint32_t to = std::max(from + 1, uint32_t(kGuardTo * used));
    const float low = ranked[from], high = ranked[to - 1];
    uint32_t n = 0;
    for (uint32_t i = 0; i < used; ++i) {
        if (near[i] >= low && near[i] <= high) band[n++] = values[i];
    }
    return Quantile(band, n, 0.5);
}

// The share of a part kept by the guard for kurtosis k: 1 up to Gaussian
// noise's (gaussian), 0 from an excess of `excess` on.
double KeptShare(double k, double gaussian, double excess) {
    return 1.0 - std::min(1.0, std::sqrt(std::max(0.0, k - gaussian) / excess));
}

// How far a statistic v has come from `from` to from + span, 0..1.
double Ramp(double v, double from, double span) { return std::min(1.0, std::max(0.0, (v - from) / span)); }

struct Guards {
    double sharedKept, wideKept;  // the shares the texture guard keeps, eased where a codec's grid shows
    double mosaic;                // 0..1: how clearly a demosaic's pattern shows
    double codedColour;           // 0..1: how clearly a codec's grid shows in a residual with colour
};

Guards ReadGuards(const NoiseEstimateScratch& scratch, uint32_t used) {
    Guards g{};
    const double kurtosis = BandMedian(scratch, used, kPixelKurtosis);
    g.sharedKept = KeptShare(kurtosis, kPixelGaussianKurtosis, kSharedExcess);
    g.wideKept = KeptShare(BandMedian(scratch, used, kBlockKurtosis), kBlockGaussianKurtosis, kWideExcess);
    const float* const grid = RegionOf(scratch, kGrid);
    const float* const colourGrid = RegionOf(scratch, kColourGrid);
    const float* const colourAll = RegionOf(scratch, kColourAll);
    double gridSum = 0.0, colourGridSum = 0.0, colourSum = 0.0;
    for (uint32_t i = 0; i < used; ++i) {
        gridSum += grid[i];
        colourGridSum += colourGrid[i];
        colourSum += colourAll[i];
    }
    const double luma = Ramp(gridSum / used, kGridFrom, kGridSpan);
    const double chroma = colourSum > 0.0 ? Ramp(colourGridSum / colourSum, kColourGridFrom, kColourGridSpan) : 0.0;
    const double spectrum = BandMedian(scratch, used, kSpectrum);
    const double white =
        (1.0 - Ramp(spectrum, kSpectrumFrom, kSpectrumSpan)) * (1.0 - Ramp(kurtosis, kSpeckFrom, kSpeckSpan));
    // Grey noise without colour that is white but too heavy-tailed for the
    // guard: what a codec keeps of white noise where it quantized the chroma
    // away (JPEG at high quality, H.264's B frames).
    const double nearShared = BandMedian(scratch, used, kNearShared);
    const double colourless = nearShared > 0.0 ? 1.0 - Ramp(BandMedian(scratch, used, kNearColour) / nearShared,
                                                            kColourlessFrom, kColourlessSpan)
                                               : 0.0;
    const double colourlessKept = KeptShare(kurtosis, kPixelGaussianKurtosis, kColourlessExcess);
    g.sharedKept += colourless * white * std::max(0.0, colourlessKept - g.sharedKept);
    const double lumaCodec = luma * (1.0 - Ramp(spectrum, kCodedTextureFrom, kCodedTextureSpan));
    const double codec = std::max(lumaCodec, chroma * white);
    const double wideCodec =
        std::max(lumaCodec * (1.0 - Ramp(spectrum, kCodedWideFrom, kCodedWideSpan)), chroma * white);
    g.codedColour = lumaCodec * (1.0 - colourless);
    g.sharedKept += codec * (1.0 - g.sharedKept);
    g.wideKept += wideCodec * (1.0 - g.wideKept);
    g.mosaic = Ramp(std::fabs(BandMedian(scratch, used, kMosaic)), kMosaicFrom, kMosaicSpan);
    return g;
}

}  // namespace

int32_t EstimateNoise(const ConstFrameView& frame, const NoiseEstimateScratch& scratch, NoiseEstimate* estimate) {
    if (estimate == nullptr || scratch.values == nullptr || scratch.count < kNoiseEstimateScratchValues) return -1;
    *estimate = NoiseEstimate{0.0f, 0.0f, 0.0f, 0.0f, 0, 0};
    if (frame.width <= 2 * kNoiseTileBorder || frame.height <= 2 * kNoiseTileBorder) return 0;
    const TileLattice lattice = Lattice(frame.width, frame.height);
    uint32_t sampled = 0;
    PlaceTotals places{};
    const uint32_t used = ReadTiles(frame, lattice, scratch, &sampled, &places);
    estimate->tilesSampled = sampled;
    if (used == 0) return 0;
    estimate->tilesUsed = used;

    const Guards g = ReadGuards(scratch, used);
    // Per tile: the near reading, plus what the wide stencil sees beyond it
    // (as far as the guard keeps it), the shared part as far as it is kept.
    float* const total = RegionOf(scratch, kSortA);
    float* const shared = RegionOf(scratch, kSortB);
    const float *nearShared = RegionOf(scratch, kNearShared), *nearColour = RegionOf(scratch, kNearColour);
    const float *wideShared = RegionOf(scratch, kWideShared), *wideColour = RegionOf(scratch, kWideColour);
    const double wide = (kWideWeight + g.mosaic * (kMosaicWideWeight - kWideWeight)) * g.wideKept;
    const double quantile = kFlatQuantile + std::max(g.mosaic * (kMosaicQuantile - kFlatQuantile),
                                                     g.codedColour * (kCodedQuantile - kFlatQuantile));
    for (uint32_t i = 0; i < used; ++i) {
        const double s = nearShared[i] + wide * std::max(0.0, double(wideShared[i]) - nearShared[i]);
        const double c = nearColour[i] + wide * std::max(0.0, double(wideColour[i]) - nearColour[i]);
        shared[i] = float(g.sharedKept * s);
        total[i] = float(g.sharedKept * s + c);
    }
    const double gain = kPureNoiseGain * kPureNoiseGain;
    double variance = gain * Quantile(total, used, quantile);
    double sharedVariance = std::min(variance, gain * Quantile(shared, used, quantile));
    if (g.mosaic > 0.0) {
        // A demosaic's noise read at its own places, as far as its guard
        // keeps it; a third of it lies on grey (the channels' noise comes
        // from different pixels of the sensor).
        const Region own = Region(kOwn + RedPlace(places));
        const double kept = KeptShare(BandMedian(scratch, used, Region(kOwnKurtosis + (own - kOwn)), own),
                                      kOwnGaussianKurtosis, kOwnExcess);
        float* const readings = RegionOf(scratch, kSortA);
        std::memcpy(readings, RegionOf(scratch, own), used * sizeof(float));
        const double lift =
            g.mosaic * kept * std::max(0.0, kOwnGain * Quantile(readings, used, kOwnQuantile) - variance);
        variance += lift;
        sharedVariance = std::min(variance, sharedVariance + lift / 3.0);
    }
    estimate->sigma = float(std::sqrt(std::max(0.0, variance)));
    estimate->sharedSigma = float(std::sqrt(std::max(0.0, sharedVariance)));
    estimate->colourSigma = float(std::sqrt(std::max(0.0, variance - sharedVariance)));
    estimate->textureShare = float(1.0 - g.sharedKept);
    return 0;
}

}  // namespace noise_reducer
