// SPDX-License-Identifier: GPL-2.0-or-later
// libFuzzer target; the checks are in check_raw.cpp.
#include "fuzz/checks.h"
#include "fuzz/fuzz_main.h"

using namespace noise_reducer;

NOISE_REDUCER_FUZZ_TARGET(fuzzcheck::CheckRaw)
