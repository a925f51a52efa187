// libFuzzer target: every kernel level against the portable core.
#include "fuzz/checks.h"
#include "fuzz/fuzz_main.h"

NOISE_REDUCER_FUZZ_TARGET(fuzzcheck::CheckCore)
