// Chooses the kernel behind ReduceNoise. This build has only the portable
// kernel; a CPU level above it is refused.
#include <cstring>

#include "core/cpu_level.h"
#include "core/noise_reducer.h"

const char* CpuLevelName(CpuLevel level) {
    switch (level) {
        case CpuLevel::Portable: return "portable";
        case CpuLevel::Sse2: return "sse2";
        case CpuLevel::Avx2: return "avx2";
    }
    return "unknown";
}

bool ParseCpuLevel(const char* text, CpuLevel* level) {
    static const CpuLevel all[] = {CpuLevel::Portable, CpuLevel::Sse2, CpuLevel::Avx2};
    if (text == nullptr) return false;
    for (CpuLevel l : all) {
        if (std::strcmp(text, CpuLevelName(l)) == 0) {
            *level = l;
            return true;
        }
    }
    return false;
}

namespace {
CpuLevel activeLevel = CpuLevel::Portable;
}

CpuLevel DetectedCpuLevel() { return CpuLevel::Portable; }

CpuLevel ActiveCpuLevel() { return activeLevel; }

bool ForceCpuLevel(CpuLevel level) {
    if (static_cast<int>(level) > static_cast<int>(DetectedCpuLevel())) return false;
    activeLevel = level;
    return true;
}

int32_t ReduceNoise(const FrameView& frame, const NoiseReducerInstance& instance) {
    return ReduceNoisePortable(frame, instance);
}
