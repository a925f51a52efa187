// SPDX-License-Identifier: GPL-2.0-or-later
// The host's callbacks for the filter's two settings, lowThreshold and
// highThreshold: the configure action, the Config script command, the script
// text that recreates the pair and the (empty) text shown beside the filter's
// name. What the settings mean lives in settings/thresholds.h; nothing here
// touches the work buffers.
#pragma once

#include <cstdint>

#include "host/host_records.h"

namespace noise_reducer {

// Restores the defaults 16 and 32, whatever the instance held. Shows nothing,
// asks nothing; returns 0.
int32_t HOST_CALL ConfigProc(const FilterActivation* activation) noexcept;

// Stores an empty text: one zero byte at the start of the buffer, nothing
// else (the host gives no buffer size).
void HOST_CALL StringProc(const void* unread0, const void* unread1, char* text) noexcept;

// Stores "Config(<low>, <high>)" and its zero byte, 13 to 17 bytes, when the
// buffer holds more than the text's length and returns true. A smaller buffer
// would get a cut-off command that breaks the host's script, so then it
// stores an empty text instead (when bufferSize is at least 1) and returns
// false. Never writes at or past bufferSize bytes.
bool HOST_CALL ScriptStringProc(const FilterActivation* activation, const void* unread, char* buffer,
                                int32_t bufferSize) noexcept;

// The Config command, signature "0ii": the low 8 bits of argument 0 become
// lowThreshold and those of argument 1 highThreshold (modulo 256, negative
// values in two's complement). No range check, no order required.
void HOST_CALL ScriptConfig(void* unread, const FilterActivation* activation, const ScriptValue* arguments) noexcept;

// The filter's script object: its function table holds Config and the
// all-null entry that ends it.
extern ScriptObject scriptObject;

}  // namespace noise_reducer
