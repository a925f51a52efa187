// SPDX-License-Identifier: GPL-2.0-or-later
// The plug-in's entries as a host finds them in the loaded library, by name.
#pragma once

#include "frei0r/frei0r_api.h"

namespace frei0rtest {

struct Entries {
    decltype(&f0r_init) init;
    decltype(&f0r_deinit) deinit;
    decltype(&f0r_get_plugin_info) getPluginInfo;
    decltype(&f0r_get_param_info) getParamInfo;
    decltype(&f0r_construct) construct;
    decltype(&f0r_destruct) destruct;
    decltype(&f0r_set_param_value) setParamValue;
    decltype(&f0r_get_param_value) getParamValue;
    decltype(&f0r_update) update;
    const char* name;  // what the host's messages call them
};

// Fills every entry through find(name, &entry) (dlsym, GetProcAddress).
template <typename Find>
void FindEntries(Entries& e, Find&& find) {
    find("f0r_init", &e.init);
    find("f0r_deinit", &e.deinit);
    find("f0r_get_plugin_info", &e.getPluginInfo);
    find("f0r_get_param_info", &e.getParamInfo);
    find("f0r_construct", &e.construct);
    find("f0r_destruct", &e.destruct);
    find("f0r_set_param_value", &e.setParamValue);
    find("f0r_get_param_value", &e.getParamValue);
    find("f0r_update", &e.update);
}

}  // namespace frei0rtest
