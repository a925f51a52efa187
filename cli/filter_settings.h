// SPDX-License-Identifier: GPL-2.0-or-later
// How the tool filters, whatever the input: the two thresholds, the order
// of the rows and the threads. The command line's Options and a raw stream's
// options are each one of these and more, so that the settings pass from the
// one to the other whole, not field by field.
#pragma once

#include "settings/thresholds.h"

namespace noise_reducer::cli {

struct FilterSettings {
    uint8_t lowThreshold = kDefaultLowThreshold;
    uint8_t highThreshold = kDefaultHighThreshold;
    bool bottomUp = false;  // the last row is handed to the core as row 0
    unsigned threads = 1;   // the output is the same for every count
};

}  // namespace noise_reducer::cli
