// SPDX-License-Identifier: GPL-2.0-or-later
#include "core/cpu_environment.h"

#include <cstdlib>

#include "core/cpu_level.h"

namespace noise_reducer {

std::string CpuLevelChoices() {
    std::string list;
    const int count = CpuLevelCount();
    for (int i = 0; i < count; ++i) {
        // The last name is joined by " or " and the earlier ones by commas; with two levels only "
        // or " appears.
        if (i > 0) list += i + 1 == count ? " or " : ", ";
        list += CpuLevelName(CpuLevel(i));
    }
    return list;
}

bool ForceCpuLevelByName(const char* source, const char* name, std::string* problem) {
    const std::string asked = std::string(source) + "='" + name + "'";
    CpuLevel level;
    if (!ParseCpuLevel(name, &level)) {
        if (problem) *problem = asked + ": unknown CPU level (expected " + CpuLevelChoices() + ")";
        return false;
    }
    // A known name can still fail here: parsing searches all levels of the build, while forcing
    // refuses those above the detected one.
    if (!ForceCpuLevel(level)) {
        if (problem) *problem = asked + ": this CPU supports at most " + CpuLevelName(DetectedCpuLevel());
        return false;
    }
    return true;
}

bool ApplyCpuLevelFromEnvironment(std::string* problem) {
    const char* text = std::getenv("NOISE_REDUCER_CPU");
    // The null test must come first, since getenv returns null for an unset variable.
    if (text == nullptr || *text == '\0') return true;
    return ForceCpuLevelByName("NOISE_REDUCER_CPU", text, problem);
}

}  // namespace noise_reducer
