#include "core/cpu_environment.h"

#include <cstdlib>

#include "core/cpu_level.h"

namespace noise_reducer {

bool ApplyCpuLevelFromEnvironment(std::string* problem) {
    const char* text = std::getenv("NOISE_REDUCER_CPU");
    if (text == nullptr || *text == '\0') return true;
    CpuLevel level;
    if (!ParseCpuLevel(text, &level)) {
        if (problem) {
            *problem = std::string("NOISE_REDUCER_CPU=") + text + ": unknown CPU level (use portable, sse2 or avx2)";
        }
        return false;
    }
    if (!ForceCpuLevel(level)) {
        if (problem) {
            *problem = std::string("NOISE_REDUCER_CPU=") + text + ": this CPU supports at most " +
                       CpuLevelName(DetectedCpuLevel());
        }
        return false;
    }
    return true;
}

}  // namespace noise_reducer
