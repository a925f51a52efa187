// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/module_entry.h"

#include "core/frame_view.h"
#include "host/filter_callbacks.h"
#include "host/settings_callbacks.h"

namespace noise_reducer {
namespace {

char filterName[] = "vessko-runa's noise filter";
char filterDescription[] = "Noise Reducer.";
char filterMaker[] = "vessko-runa";

// Static and writable for as long as the module is loaded; the host gets its
// address and the module never changes it. No instance init or deinit
// routine: a new instance's buffer fields are null as the host hands it over.
FilterDefinition filterDefinition = {
    nullptr,                                             // reserved0
    nullptr,                                             // reserved1
    nullptr,                                             // reserved2
    filterName,                                          // name
    filterDescription,                                   // description
    filterMaker,                                         // maker
    nullptr,                                             // reserved6
    static_cast<int32_t>(sizeof(NoiseReducerInstance)),  // instanceDataSize
    nullptr,                                             // reserved8
    nullptr,                                             // reserved9
    RunProc,                                             // runProc
    ParamProc,                                           // paramProc
    ConfigProc,                                          // configProc
    StringProc,                                          // stringProc
    StartProc,                                           // startProc
    EndProc,                                             // endProc
    &scriptObject,                                       // scriptObject
    ScriptStringProc,                                    // scriptStringProc
};

// The host's handle for the registered filter; written by Init2, read by
// Deinit, never cleared.
void* registeredFilter = nullptr;

}  // namespace
}  // namespace noise_reducer

extern "C" {

int32_t HOST_CALL VirtualdubFilterModuleInit2(void* module, const noise_reducer::HostFunctions* host) noexcept {
    using namespace noise_reducer;
    registeredFilter = host->registerFilter(module, &filterDefinition, static_cast<int32_t>(sizeof(FilterDefinition)));
    return 0;
}

void HOST_CALL VirtualdubFilterModuleDeinit(void*, const noise_reducer::HostFunctions* host) noexcept {
    host->unregisterFilter(noise_reducer::registeredFilter);
}

int32_t HOST_CALL VirtualdubFilterModuleCheckVersion() noexcept { return 7; }

}  // extern "C"
