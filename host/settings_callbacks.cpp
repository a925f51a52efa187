// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/settings_callbacks.h"

#include <cstring>

#include "core/frame_view.h"
#include "settings/thresholds.h"

namespace noise_reducer {

namespace {

// Casts without a check, so instanceData must point to a NoiseReducerInstance; the module's
// definition gives the host that type's size as instanceDataSize.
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
    // The text is built here first because its length decides whether the host's buffer may
    // receive it.
    char text[kLongestConfigText + 1];
    const size_t length = FormatConfigText(instance.lowThreshold, instance.highThreshold, text);
    // The length leaves out the zero byte, so Config(16, 32) with 14 characters needs a bufferSize
    // of 15. The test for zero and negative sizes comes first because a negative size cast to
    // size_t would be huge and pass as large enough.
    if (bufferSize <= 0 || size_t(bufferSize) <= length) {
        if (bufferSize >= 1) buffer[0] = '\0';
        return false;
    }
    std::memcpy(buffer, text, length + 1);
    return true;
}

void HOST_CALL ScriptConfig(void*, const FilterActivation* activation, const ScriptValue* arguments) noexcept {
    NoiseReducerInstance& instance = InstanceOf(activation);
    // Signature "0ii" promises two integers, read here unchecked. Arguments 300 and -1 store 44
    // and 255.
    instance.lowThreshold = ThresholdFromScriptInteger(arguments[0].intValue);
    instance.highThreshold = ThresholdFromScriptInteger(arguments[1].intValue);
}

}  // namespace noise_reducer
