// SPDX-License-Identifier: GPL-2.0-or-later
// The kernel body (core/simd/reduce_body.inc) over test-only traits: the avx2
// level's operations with the trait's optional capabilities switched on and
// off, where AVX2 has no instruction for one emulated pixel by pixel
// (tests/core/flag_traits_avx2.cpp), so that every flag's path of the body,
// the masked edge registers of the AVX-512 level among them, runs on any
// CPU with AVX2.
#pragma once

#include <cstddef>

#include "core/cpu_level.h"

// The three entries of the body over one trait, and the trait's name.
struct FlagTraitKernels {
    const char* name;
    noise_reducer::ReduceNoiseKernel full;
    noise_reducer::ReduceNoiseFrameOnlyKernel frameOnly;
    noise_reducer::ReduceNoiseOutOfPlaceKernel outOfPlace;
};

// Every trait's entries, *count of them. Compiled for AVX2: neither this nor
// any of the entries may be called on a CPU without it.
const FlagTraitKernels* FlagTraits(size_t* count);
