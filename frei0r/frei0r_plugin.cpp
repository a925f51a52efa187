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
#include <new>

#include "core/band_plan.h"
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
    BandPlan plan;                          // 1 to kMaxBands bands
    frei0r::BandPoolShare poolShare;        // 0: the bands run on the calling thread
    RowScratch scratch[frei0r::kMaxBands];  // each band's work rows
    uint8_t* kept;                          // in place: the input rows at the cuts (KeepNeighbourRows)
    uint8_t* memory;                        // the scratch and the kept rows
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

// Filters the band's rows of `in` into `out` with its edges (the band plan,
// core/band_plan.h): in place, the rows next to the band may have been
// written already by their own bands, so their input was kept. The core
// keeps every fourth byte, so alpha comes through as it went in.
void FilterBand(void* context, uint32_t band) {
    const Update& call = *static_cast<const Update*>(context);
    const Frei0rInstance& instance = *call.instance;
    const ConstFrameView in{call.in, instance.width, instance.height, instance.pitch};
    const FrameView out{call.out, instance.width, instance.height, instance.pitch};
    const BandRows rows = RowsOfBand(instance.plan, band);
    const BandEdges edges = EdgesOfBand(instance.plan, band, in, call.in == call.out ? instance.kept : nullptr);
    ReduceNoiseFrameOnlyOutOfPlace(BandOf(in, rows), BandOf(out, rows), edges, call.thresholds.low,
                                   call.thresholds.high, instance.scratch[band]);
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
            info->explanation =
                "Contrast level below which the pixel takes the smoothed value (level / 255, default 16 / 255); "
                "in force while auto is off and noise is 0";
            break;
        case kHighParam:
            info->name = "high";
            info->type = F0R_PARAM_DOUBLE;
            info->explanation =
                "Contrast level at or above which the pixel is left as it is (level / 255, default 32 / 255); "
                "in force while auto is off and noise is 0";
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
                "Noise level sigma / 255, up to 64 / 255 (noise-reducer --estimate measures a frame's): above 0, "
                "the thresholds for that noise replace low and high; unused while auto is on";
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
    const BandPlan plan = frei0r::FramePlan(width, height, threads);
    // Every band's scratch, then the rows at the cuts (none for one band).
    size_t keptBytes = 0;
    if (!KeptRowsBytes(plan, rowBytes, &keptBytes) || scratchBytes > (SIZE_MAX - keptBytes) / plan.count) {
        return nullptr;
    }

    auto* instance = new (std::nothrow) Frei0rInstance{};
    if (instance == nullptr) return nullptr;
    uint8_t* const memory = new (std::nothrow) uint8_t[scratchBytes * plan.count + keptBytes];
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
    instance->plan = plan;
    instance->memory = memory;
    for (uint32_t k = 0; k < plan.count; ++k)
        instance->scratch[k] = RowScratch{memory + scratchBytes * k, scratchBytes};
    instance->kept = memory + scratchBytes * plan.count;
    // Without the pool's threads the bands run one after the other here.
    instance->poolShare = plan.count > 1 ? frei0r::AcquireBandPool(threads) : 0;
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
    if (instance->plan.count == 1) {
        // In place only the pixels that change are written.
        if (call.in == call.out) {
            ReduceNoiseFrameOnly(FrameView{call.out, instance->width, instance->height, instance->pitch},
                                 call.thresholds.low, call.thresholds.high, instance->scratch[0]);
            return;
        }
        FilterBand(&call, 0);
        return;
    }
    if (call.in == call.out) {
        KeepNeighbourRows(instance->plan, ConstFrameView{call.in, instance->width, instance->height, instance->pitch},
                          instance->kept);
    }
    frei0r::BandJob job{FilterBand, &call, instance->plan.count};
    frei0r::RunBands(&job, instance->poolShare != 0);
}

}  // extern "C"
