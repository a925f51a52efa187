// SPDX-License-Identifier: GPL-2.0-or-later
// The frei0r face of the noise reducer: a filter plug-in for ffmpeg, MLT,
// GStreamer and every other frei0r host. It hands each frame to the core's
// frame-only entry, cut into bands of rows for a few threads when the frame
// is large enough to gain by it. Its instances hold all their memory and
// share only the process's band pool (frei0r/band_pool.h); nothing is
// allocated after f0r_construct and nothing throws.
//
// Parameters, in this order (hosts that give them by position, as ffmpeg's
// filter_params, keep the meaning of the first two):
//   low, high  the thresholds, level / 255
//   auto       (bool) the thresholds from the noise estimate of the first
//              frame the instance filters after the switch is turned on,
//              then fixed until it is turned off; a host's seek keeps them
//   noise      a noise level sigma / 255 (sigma read to two decimals, at
//              most 64): above 0, the thresholds for that noise by the rule
//              (settings/noise_rule.h); 0 leaves low and high in force
// auto wins over noise, noise over low and high.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "core/frame_view.h"
#include "core/noise_estimate.h"
#include "core/noise_reducer.h"
#include "frei0r/band_pool.h"
#include "frei0r/frei0r_api.h"
#include "settings/noise_rule.h"
#include "settings/thresholds.h"

namespace noise_reducer {
namespace {

enum ParamIndex { kLowParam = 0, kHighParam = 1, kAutoParam = 2, kNoiseParam = 3, kParamCount = 4 };

// A threshold level of 0..255 is the frei0r value level / 255, and so is a
// noise level on the same scale.
constexpr double kLevelSteps = 255.0;

// The memory of one band: the core's work rows and, for frames filtered in
// place, the input of the rows just above and below the band, kept before
// any band writes its own.
struct BandSlot {
    RowScratch scratch;
    uint8_t* above;
    uint8_t* below;
};

struct Frei0rInstance {
    uint32_t width;
    uint32_t height;
    int32_t pitch;          // 4 * width: frei0r rows are tightly packed
    uint8_t lowThreshold;   // as the low parameter sets it
    uint8_t highThreshold;  // as the high parameter sets it
    bool autoThresholds;    // the auto parameter
    bool measured;          // auto: measuredPair holds the estimate's pair
    ThresholdPair measuredPair;
    double noiseLevel;  // sigma of the noise parameter, 0 when off
    NoiseEstimateScratch estimateScratch;
    uint32_t bands;                                // 1 to kMaxBandThreads
    frei0r::BandPoolShare poolShare;               // 0: the bands run on the calling thread
    uint32_t starts[frei0r::kMaxBandThreads + 1];  // band k: rows [starts[k], starts[k + 1])
    BandSlot slots[frei0r::kMaxBandThreads];
    uint8_t* memory;  // every slot's
};

// The thresholds an update filters with: the measured pair while auto is on,
// else the noise level's pair, else low and high.
ThresholdPair ThresholdsInForce(const Frei0rInstance& instance) {
    if (instance.autoThresholds && instance.measured) return instance.measuredPair;
    if (instance.noiseLevel > 0.0) return ThresholdsForNoise(instance.noiseLevel);
    return ThresholdPair{instance.lowThreshold, instance.highThreshold};
}

// Auto on and not yet measured: the estimate of this input frame.
void MeasureIfAsked(Frei0rInstance* instance, const uint8_t* in) {
    if (!instance->autoThresholds || instance->measured) return;
    NoiseEstimate estimate;
    const ConstFrameView view{in, instance->width, instance->height, instance->pitch};
    const bool ok = EstimateNoise(view, instance->estimateScratch, &estimate) == 0;
    instance->measuredPair = ThresholdsForNoise(ok ? ShownNoiseLevel(estimate.sigma) : 0.0);
    instance->measured = true;
}

// One f0r_update call, as its bands see it.
struct Update {
    const Frei0rInstance* instance;
    const uint8_t* in;
    uint8_t* out;
    ThresholdPair thresholds;
};

// Filters the band's rows of `in` into `out`, with the input rows next to
// the band as its edges: every output row of the core depends only on the
// input rows next to it, so the band's rows come out exactly as in the whole
// frame. The core keeps every fourth byte, so alpha comes through as it went
// in.
void FilterBand(void* context, uint32_t band) {
    const Update& call = *static_cast<const Update*>(context);
    const Frei0rInstance& instance = *call.instance;
    const BandSlot& slot = instance.slots[band];
    const size_t rowBytes = size_t(uint32_t(instance.pitch));
    const uint32_t first = instance.starts[band], end = instance.starts[band + 1];
    // In place, the rows next to the band may have been written already by
    // their own bands: their input was kept.
    const bool inPlace = call.in == call.out;
    BandEdges edges{nullptr, nullptr};
    if (first > 0) edges.rowAbove = inPlace ? slot.above : call.in + size_t(first - 1) * rowBytes;
    if (end < instance.height) edges.rowBelow = inPlace ? slot.below : call.in + size_t(end) * rowBytes;
    ReduceNoiseFrameOnlyOutOfPlace(
        ConstFrameView{call.in + size_t(first) * rowBytes, instance.width, end - first, instance.pitch},
        FrameView{call.out + size_t(first) * rowBytes, instance.width, end - first, instance.pitch}, edges,
        call.thresholds.low, call.thresholds.high, slot.scratch);
}

// round(value * 255), clamped to 0..255; halves round up, so every value
// within half a step of level / 255 gives that level.
uint8_t LevelOf(double value) {
    const double scaled = value * kLevelSteps;
    if (!(scaled > 0.0)) return 0;
    if (scaled >= kLevelSteps) return 255;
    return uint8_t(std::floor(scaled + 0.5));
}

uint8_t* ThresholdOf(Frei0rInstance* instance, int index) {
    switch (index) {
        case kLowParam: return &instance->lowThreshold;
        case kHighParam: return &instance->highThreshold;
        default: return nullptr;
    }
}

}  // namespace
}  // namespace noise_reducer

extern "C" {

int f0r_init() { return 1; }

// Instances own all they use, so there is nothing to release here, and
// instances still alive keep working.
void f0r_deinit() {}

void f0r_get_plugin_info(f0r_plugin_info_t* info) {
    using namespace noise_reducer;
    if (info == nullptr) return;
    // GStreamer makes the element name frei0r-filter-noise-reducer of this.
    info->name = "Noise reducer";
    info->author = "vessko-runa";
    info->plugin_type = F0R_PLUGIN_TYPE_FILTER;
    info->color_model = F0R_COLOR_MODEL_BGRA8888;
    info->frei0r_version = FREI0R_MAJOR_VERSION;
    info->major_version = NOISE_REDUCER_VERSION_MAJOR;
    info->minor_version = NOISE_REDUCER_VERSION_MINOR;
    info->num_params = kParamCount;
    info->explanation =
        "Spatial noise reducer: smooths flat, noisy areas by their 3x3 contrast and keeps edges; alpha passes "
        "through";
}

void f0r_get_param_info(f0r_param_info_t* info, int index) {
    using namespace noise_reducer;
    if (info == nullptr) return;
    switch (index) {
        case kLowParam:
            info->name = "low";
            info->type = F0R_PARAM_DOUBLE;
            info->explanation = "Contrast below this takes the smoothed pixel (level / 255, default 16 / 255)";
            break;
        case kHighParam:
            info->name = "high";
            info->type = F0R_PARAM_DOUBLE;
            info->explanation = "Contrast at or above this leaves the pixel as it is (level / 255, default 32 / 255)";
            break;
        case kAutoParam:
            info->name = "auto";
            info->type = F0R_PARAM_BOOL;
            info->explanation =
                "Thresholds from the noise of the first frame filtered after this is switched on, then kept "
                "(wins over noise, low and high)";
            break;
        case kNoiseParam:
            info->name = "noise";
            info->type = F0R_PARAM_DOUBLE;
            info->explanation =
                "Noise level sigma / 255 (up to 64 / 255): the thresholds for that noise; 0 keeps low and high";
            break;
        default: break;
    }
}

f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
    using namespace noise_reducer;
    if (width == 0 || height == 0) return nullptr;
    // The core addresses rows through a 32-bit pitch.
    if (width > uint32_t(INT32_MAX) / 4) return nullptr;
    const size_t rowBytes = 4 * size_t(width);
    if (height > SIZE_MAX / rowBytes) return nullptr;
    size_t scratchBytes = 0;
    if (!FrameOnlyScratchBytes(width, &scratchBytes)) return nullptr;

    const unsigned threads = frei0r::BandThreadCount();
    const uint32_t bands = frei0r::FrameBands(width, height, threads);
    // Per band: the scratch, and the two rows next to it (none for one band).
    const size_t edgeBytes = bands > 1 ? 2 * rowBytes : 0;
    if (scratchBytes > (SIZE_MAX - edgeBytes) / bands) return nullptr;
    const size_t slotBytes = scratchBytes + edgeBytes;

    auto* instance = new (std::nothrow) Frei0rInstance{};
    if (instance == nullptr) return nullptr;
    uint8_t* const memory = new (std::nothrow) uint8_t[slotBytes * bands];
    float* const estimateScratch = new (std::nothrow) float[kNoiseEstimateScratchValues];
    if (memory == nullptr || estimateScratch == nullptr) {
        delete[] memory;
        delete[] estimateScratch;
        delete instance;
        return nullptr;
    }
    instance->estimateScratch = NoiseEstimateScratch{estimateScratch, kNoiseEstimateScratchValues};
    instance->width = width;
    instance->height = height;
    instance->pitch = int32_t(rowBytes);
    instance->lowThreshold = kDefaultLowThreshold;
    instance->highThreshold = kDefaultHighThreshold;
    instance->bands = bands;
    instance->memory = memory;
    for (uint32_t k = 0; k <= bands; ++k) instance->starts[k] = uint32_t(uint64_t(height) * k / bands);
    for (uint32_t k = 0; k < bands; ++k) {
        uint8_t* const at = memory + slotBytes * k;
        BandSlot& slot = instance->slots[k];
        slot.scratch = RowScratch{at, scratchBytes};
        slot.above = bands > 1 ? at + scratchBytes : nullptr;
        slot.below = bands > 1 ? slot.above + rowBytes : nullptr;
    }
    // Without the pool's threads the bands run one after the other here.
    instance->poolShare = bands > 1 ? frei0r::AcquireBandPool(threads) : 0;
    return instance;
}

void f0r_destruct(f0r_instance_t handle) {
    using namespace noise_reducer;
    auto* instance = static_cast<Frei0rInstance*>(handle);
    if (instance == nullptr) return;
    if (instance->poolShare != 0) frei0r::ReleaseBandPool(instance->poolShare);
    delete[] instance->memory;
    delete[] instance->estimateScratch.values;
    delete instance;
}

// A value that is not a finite number leaves the parameter as it was. The
// switch is on above 0.5 (frei0r's rule for a bool); turning it on asks for
// a new measurement at the next frame, setting it on again while it is on
// does not (hosts set every parameter before every frame).
void f0r_set_param_value(f0r_instance_t handle, f0r_param_t param, int index) {
    using namespace noise_reducer;
    auto* instance = static_cast<Frei0rInstance*>(handle);
    if (instance == nullptr || param == nullptr) return;
    const double value = *static_cast<const f0r_param_double*>(param);
    if (!std::isfinite(value)) return;
    if (index == kAutoParam) {
        const bool on = value > 0.5;
        if (on && !instance->autoThresholds) instance->measured = false;
        instance->autoThresholds = on;
        return;
    }
    if (index == kNoiseParam) {
        const double sigma = std::round(std::min(std::max(value * kLevelSteps, 0.0), kLargestNoiseLevel) * 100.0);
        instance->noiseLevel = sigma / 100.0;
        return;
    }
    uint8_t* threshold = ThresholdOf(instance, index);
    if (threshold == nullptr) return;
    *threshold = LevelOf(value);
}

// low and high read back as set, whichever thresholds are in force.
void f0r_get_param_value(f0r_instance_t handle, f0r_param_t param, int index) {
    using namespace noise_reducer;
    auto* instance = static_cast<Frei0rInstance*>(handle);
    if (instance == nullptr || param == nullptr) return;
    auto* value = static_cast<f0r_param_double*>(param);
    if (index == kAutoParam) {
        *value = instance->autoThresholds ? 1.0 : 0.0;
        return;
    }
    if (index == kNoiseParam) {
        *value = instance->noiseLevel / kLevelSteps;
        return;
    }
    const uint8_t* threshold = ThresholdOf(instance, index);
    if (threshold == nullptr) return;
    *value = *threshold / kLevelSteps;
}

// The frames are width x height pixels, rows of exactly 4 * width bytes, top
// row first; `in` and `out` are the same frame or do not overlap. The time
// plays no part: each frame is filtered on its own (with auto on, by the
// thresholds measured on the first), so a seek changes nothing.
void f0r_update(f0r_instance_t handle, double, const uint32_t* inframe, uint32_t* outframe) {
    using namespace noise_reducer;
    auto* instance = static_cast<Frei0rInstance*>(handle);
    if (instance == nullptr || inframe == nullptr || outframe == nullptr) return;
    MeasureIfAsked(instance, reinterpret_cast<const uint8_t*>(inframe));
    Update call{instance, reinterpret_cast<const uint8_t*>(inframe), reinterpret_cast<uint8_t*>(outframe),
                ThresholdsInForce(*instance)};
    if (instance->bands == 1) {
        // In place only the pixels that change are written.
        if (call.in == call.out) {
            ReduceNoiseFrameOnly(FrameView{call.out, instance->width, instance->height, instance->pitch},
                                 call.thresholds.low, call.thresholds.high, instance->slots[0].scratch);
            return;
        }
        FilterBand(&call, 0);
        return;
    }
    if (call.in == call.out) {
        // In place, each band's neighbour rows are kept before any band
        // writes its own.
        const size_t rowBytes = size_t(uint32_t(instance->pitch));
        for (uint32_t k = 0; k + 1 < instance->bands; ++k) {
            const uint32_t edge = instance->starts[k + 1];
            std::memcpy(instance->slots[k].below, call.in + size_t(edge) * rowBytes, rowBytes);
            std::memcpy(instance->slots[k + 1].above, call.in + size_t(edge - 1) * rowBytes, rowBytes);
        }
    }
    frei0r::BandJob job{FilterBand, &call, instance->bands};
    frei0r::RunBands(&job, instance->poolShare != 0);
}

}  // extern "C"
