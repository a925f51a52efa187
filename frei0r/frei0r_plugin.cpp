// The frei0r face of the noise reducer: a filter plug-in for ffmpeg, MLT,
// GStreamer and every other frei0r host. It hands each frame to the core's
// frame-only entry and keeps nothing but its instances: no module-wide
// mutable state, no allocation after f0r_construct, nothing that throws.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "core/frame_view.h"
#include "core/noise_reducer.h"
#include "frei0r/frei0r_api.h"
#include "settings/thresholds.h"

namespace noise_reducer {
namespace {

enum ParamIndex { kLowParam = 0, kHighParam = 1, kParamCount = 2 };

// A threshold level of 0..255 is the frei0r value level / 255.
constexpr double kLevelSteps = 255.0;

struct Frei0rInstance {
    uint32_t width;
    uint32_t height;
    int32_t pitch;      // 4 * width: frei0r rows are tightly packed
    size_t frameBytes;  // pitch * height
    uint8_t lowThreshold;
    uint8_t highThreshold;
    RowScratch scratch;  // the core's work rows
};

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

    auto* instance = new (std::nothrow) Frei0rInstance{};
    if (instance == nullptr) return nullptr;
    uint8_t* const scratch = new (std::nothrow) uint8_t[scratchBytes];
    if (scratch == nullptr) {
        delete instance;
        return nullptr;
    }
    instance->width = width;
    instance->height = height;
    instance->pitch = int32_t(rowBytes);
    instance->frameBytes = rowBytes * height;
    instance->lowThreshold = kDefaultLowThreshold;
    instance->highThreshold = kDefaultHighThreshold;
    instance->scratch = RowScratch{scratch, scratchBytes};
    return instance;
}

void f0r_destruct(f0r_instance_t handle) {
    using namespace noise_reducer;
    auto* instance = static_cast<Frei0rInstance*>(handle);
    if (instance == nullptr) return;
    delete[] instance->scratch.bytes;
    delete instance;
}

// A value that is not a finite number leaves the threshold as it was.
void f0r_set_param_value(f0r_instance_t handle, f0r_param_t param, int index) {
    using namespace noise_reducer;
    auto* instance = static_cast<Frei0rInstance*>(handle);
    if (instance == nullptr || param == nullptr) return;
    uint8_t* threshold = ThresholdOf(instance, index);
    if (threshold == nullptr) return;
    const double value = *static_cast<const f0r_param_double*>(param);
    if (!std::isfinite(value)) return;
    *threshold = LevelOf(value);
}

void f0r_get_param_value(f0r_instance_t handle, f0r_param_t param, int index) {
    using namespace noise_reducer;
    auto* instance = static_cast<Frei0rInstance*>(handle);
    if (instance == nullptr || param == nullptr) return;
    const uint8_t* threshold = ThresholdOf(instance, index);
    if (threshold == nullptr) return;
    *static_cast<f0r_param_double*>(param) = *threshold / kLevelSteps;
}

// The frames are width x height pixels, rows of exactly 4 * width bytes, top
// row first; `in` and `out` are the same frame or do not overlap. The time
// plays no part: each frame is filtered on its own.
void f0r_update(f0r_instance_t handle, double, const uint32_t* inframe, uint32_t* outframe) {
    using namespace noise_reducer;
    auto* instance = static_cast<Frei0rInstance*>(handle);
    if (instance == nullptr || inframe == nullptr || outframe == nullptr) return;
    const auto* in = reinterpret_cast<const uint8_t*>(inframe);
    auto* out = reinterpret_cast<uint8_t*>(outframe);
    // The core keeps every pixel's fourth byte, so alpha comes through as
    // it went in; the frame is filtered in place in `out`.
    if (in != out) std::memcpy(out, in, instance->frameBytes);
    ReduceNoiseFrameOnly(FrameView{out, instance->width, instance->height, instance->pitch}, instance->lowThreshold,
                         instance->highThreshold, instance->scratch);
}

}  // extern "C"
