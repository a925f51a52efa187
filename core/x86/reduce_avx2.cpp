// SPDX-License-Identifier: GPL-2.0-or-later
// The avx2 level's three entries (ReduceNoise, ReduceNoiseFrameOnly and
// ReduceNoiseFrameOnlyOutOfPlace), 8 pixels per register, over the trait of
// core/x86/avx2_trait.h. Compiled with -mavx2: nothing here may be called on
// a CPU without AVX2 (and the operating system's support for its
// registers), so everything but the entries has internal linkage.
#include "core/x86/avx2_trait.h"

#include "core/simd/reduce_body.inc"

NOISE_REDUCER_DEFINE_KERNELS(Avx2, Avx2)
