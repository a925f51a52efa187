// The one entry point each fuzz target has: run the shared check and stop
// with the check's own words when it failed, so libFuzzer keeps the input.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#define NOISE_REDUCER_FUZZ_TARGET(check)                                        \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {   \
        const std::string fault = check(data, size);                            \
        if (!fault.empty()) {                                                   \
            std::fprintf(stderr, "fuzz check failed: %s\n", fault.c_str());     \
            std::abort();                                                       \
        }                                                                       \
        return 0;                                                               \
    }
