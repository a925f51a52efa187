// SPDX-License-Identifier: GPL-2.0-or-later
#include "core/x86/cpu_features.h"

#include <cpuid.h>

#include <cstdint>

namespace noise_reducer {
namespace {

struct Leaf {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    bool present = false;
};

Leaf ReadLeaf(unsigned leaf, unsigned subleaf) {
    Leaf r;
    if (unsigned(__get_cpuid_max(0, nullptr)) < leaf) return r;
    __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
    r.present = true;
    return r;
}

bool Bit(unsigned word, int bit) { return (word >> bit) & 1u; }

// The state components the operating system saves on a context switch
// (XCR0); 0 when XGETBV is not enabled (no OSXSAVE).
uint64_t SavedStateComponents() {
    const Leaf one = ReadLeaf(1, 0);
    if (!one.present || !Bit(one.ecx, 27)) return 0;
    unsigned low = 0, high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (uint64_t(high) << 32) | low;
}

constexpr uint64_t kXmmAndYmmState = 0x6;  // XCR0 bits 1 and 2
// XCR0 bits 5, 6 and 7: the opmask registers, the upper halves of ZMM0-15
// and ZMM16-31.
constexpr uint64_t kOpmaskAndZmmState = 0xE0;

}  // namespace

bool CpuHasSse2() noexcept {
    const Leaf one = ReadLeaf(1, 0);
    return one.present && Bit(one.edx, 26);
}

bool CpuHasAvx2() noexcept {
    const Leaf one = ReadLeaf(1, 0);
    if (!CpuHasSse2() || !Bit(one.ecx, 28)) return false;  // AVX
    if ((SavedStateComponents() & kXmmAndYmmState) != kXmmAndYmmState) return false;
    const Leaf seven = ReadLeaf(7, 0);
    return seven.present && Bit(seven.ebx, 5);
}

bool CpuHasAvx512() noexcept {
    if (!CpuHasAvx2()) return false;
    const uint64_t saved = SavedStateComponents();
    if ((saved & (kXmmAndYmmState | kOpmaskAndZmmState)) != (kXmmAndYmmState | kOpmaskAndZmmState)) return false;
    const Leaf seven = ReadLeaf(7, 0);
    // F (bit 16), BW (bit 30), VL (bit 31).
    return seven.present && Bit(seven.ebx, 16) && Bit(seven.ebx, 30) && Bit(seven.ebx, 31);
}

}  // namespace noise_reducer
