#include "settings/thresholds.h"

#include <cstdio>
#include <cstring>

#include "core/frame_view.h"

namespace noise_reducer {

namespace {

NoiseReducerInstance& InstanceOf(const FilterActivation* activation) {
    return *static_cast<NoiseReducerInstance*>(activation->instanceData);
}

// The host is handed these texts and tables by address; they live, writable
// and unchanged, for as long as the module is loaded.
char configName[] = "Config";
char configSignature[] = "0ii";  // no result, two 32-bit integers

ScriptFunctionEntry scriptFunctions[] = {
    {ScriptConfig, configName, configSignature},
    {nullptr, nullptr, nullptr},
};

}  // namespace

ScriptObject scriptObject = {nullptr, scriptFunctions, nullptr};

int32_t HOST_CALL ConfigProc(const FilterActivation* activation) noexcept {
    NoiseReducerInstance& instance = InstanceOf(activation);
    instance.lowThreshold = kDefaultLowThreshold;
    instance.highThreshold = kDefaultHighThreshold;
    return 0;
}

void HOST_CALL StringProc(const void*, const void*, char* text) noexcept { text[0] = '\0'; }

bool HOST_CALL ScriptStringProc(const FilterActivation* activation, const void*, char* buffer,
                                int32_t bufferSize) noexcept {
    const NoiseReducerInstance& instance = InstanceOf(activation);
    // "Config(255, 255)" is the longest text: 16 characters and the zero byte.
    char text[24];
    const int length = std::snprintf(text, sizeof text, "Config(%u, %u)", unsigned(instance.lowThreshold),
                                     unsigned(instance.highThreshold));
    if (length < 0 || bufferSize <= length) {
        if (bufferSize >= 1) buffer[0] = '\0';
        return false;
    }
    std::memcpy(buffer, text, size_t(length) + 1);
    return true;
}

void HOST_CALL ScriptConfig(void*, const FilterActivation* activation, const ScriptValue* arguments) noexcept {
    NoiseReducerInstance& instance = InstanceOf(activation);
    // Conversion to an 8-bit unsigned type keeps the value modulo 256.
    instance.lowThreshold = static_cast<uint8_t>(arguments[0].intValue);
    instance.highThreshold = static_cast<uint8_t>(arguments[1].intValue);
}

}  // namespace noise_reducer
