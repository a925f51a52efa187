// SPDX-License-Identifier: GPL-2.0-or-later
// The frei0r plug-in interface as the system's frei0r.h declares it. The
// header has no C linkage block of its own, and its entries must stay
// visible from the plug-in however the rest of it is compiled.
#pragma once

#include <inttypes.h>

#pragma GCC visibility push(default)
extern "C" {
#include <frei0r.h>
}
#pragma GCC visibility pop
