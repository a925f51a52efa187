// SPDX-License-Identifier: GPL-2.0-or-later
// The three entries the module exports by name. The host loads the module,
// asks for the interface version, has the filter registered once and
// withdrawn once before unloading.
#pragma once

#include <cstdint>

#include "host/host_records.h"

#if defined(_WIN32)
#define MODULE_EXPORT __declspec(dllexport)
#else
#define MODULE_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

// Hands the host the module's FilterDefinition through slot 0 of the table:
// (module exactly as received, the definition, its size: 72 bytes on the
// 32-bit module). Keeps the returned handle, null included, for the Deinit
// entry. Returns 0 whatever the host answered.
MODULE_EXPORT int32_t HOST_CALL VirtualdubFilterModuleInit2(void* module,
                                                            const noise_reducer::HostFunctions* host) noexcept;

// Passes the handle kept at registration to slot 1 of the table given here.
MODULE_EXPORT void HOST_CALL VirtualdubFilterModuleDeinit(void* unread,
                                                          const noise_reducer::HostFunctions* host) noexcept;

// The filter interface version the module is written for: 7.
MODULE_EXPORT int32_t HOST_CALL VirtualdubFilterModuleCheckVersion() noexcept;

}  // extern "C"
