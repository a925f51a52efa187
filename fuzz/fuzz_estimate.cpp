// SPDX-License-Identifier: GPL-2.0-or-later
// libFuzzer target; the checks are in check_estimate.cpp.
#include "fuzz/checks.h"
#include "fuzz/fuzz_main.h"

NOISE_REDUCER_FUZZ_TARGET(fuzzcheck::CheckEstimate)
