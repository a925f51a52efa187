// Chooses the kernels behind ReduceNoise and ReduceNoiseFrameOnly: a small
// table of routine addresses, two per CPU level, filled once. The portable
// kernels are entered first; a SIMD level's kernels override the entries from
// its level up when this build has them and the CPU (and, for AVX2, the
// operating system) supports it. Levels above the detected one stay empty and
// cannot be forced.
#include <atomic>
#include <cstring>

#include "core/cpu_level.h"
#include "core/noise_reducer.h"

#if defined(NOISE_REDUCER_X86_KERNELS)
#include <cpuid.h>

#include "core/x86/kernels.h"
#endif

namespace noise_reducer {

const char* CpuLevelName(CpuLevel level) {
    switch (level) {
        case CpuLevel::Portable: return "portable";
        case CpuLevel::Sse2: return "sse2";
        case CpuLevel::Avx2: return "avx2";
    }
    return "unknown";
}

bool ParseCpuLevel(const char* text, CpuLevel* level) {
    static const CpuLevel all[] = {CpuLevel::Portable, CpuLevel::Sse2, CpuLevel::Avx2};
    if (text == nullptr) return false;
    for (CpuLevel l : all) {
        if (std::strcmp(text, CpuLevelName(l)) == 0) {
            *level = l;
            return true;
        }
    }
    return false;
}

namespace {

constexpr int kLevels = 3;

struct KernelTable {
    ReduceNoiseKernel reduceNoise[kLevels];
    ReduceNoiseFrameOnlyKernel frameOnly[kLevels];
    CpuLevel detected;
};

#if defined(NOISE_REDUCER_X86_KERNELS)
struct CpuFeatures {
    bool sse2 = false;
    bool avx2 = false;
};

CpuFeatures ReadCpuFeatures() {
    CpuFeatures f;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return f;
    f.sse2 = (edx & (1u << 26)) != 0;
    const bool osxsave = (ecx & (1u << 27)) != 0;
    const bool avx = (ecx & (1u << 28)) != 0;
    if (!f.sse2 || !osxsave || !avx) return f;
    // The operating system must save and restore the XMM and YMM state.
    unsigned xcr0Low = 0, xcr0High = 0;
    __asm__ volatile("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
    if ((xcr0Low & 0x6u) != 0x6u) return f;
    if (__get_cpuid_max(0, nullptr) < 7) return f;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    f.avx2 = (ebx & (1u << 5)) != 0;
    return f;
}
#endif

KernelTable BuildTable() {
    KernelTable t{};
    t.reduceNoise[int(CpuLevel::Portable)] = ReduceNoisePortable;
    t.frameOnly[int(CpuLevel::Portable)] = ReduceNoiseFrameOnlyPortable;
    t.detected = CpuLevel::Portable;
#if defined(NOISE_REDUCER_X86_KERNELS)
    const CpuFeatures f = ReadCpuFeatures();
    if (f.sse2) {
        t.reduceNoise[int(CpuLevel::Sse2)] = ReduceNoiseSse2;
        t.frameOnly[int(CpuLevel::Sse2)] = ReduceNoiseFrameOnlySse2;
        t.detected = CpuLevel::Sse2;
        if (f.avx2) {
            t.reduceNoise[int(CpuLevel::Avx2)] = ReduceNoiseAvx2;
            t.frameOnly[int(CpuLevel::Avx2)] = ReduceNoiseFrameOnlyAvx2;
            t.detected = CpuLevel::Avx2;
        }
    }
#endif
    return t;
}

const KernelTable& Table() {
    static const KernelTable table = BuildTable();
    return table;
}

// -1 until a level is forced: then the detected level is used.
std::atomic<int> forcedLevel{-1};

int ActiveIndex() {
    const int forced = forcedLevel.load(std::memory_order_relaxed);
    return forced >= 0 ? forced : int(Table().detected);
}

}  // namespace

CpuLevel DetectedCpuLevel() { return Table().detected; }

CpuLevel ActiveCpuLevel() { return CpuLevel(ActiveIndex()); }

bool ForceCpuLevel(CpuLevel level) {
    const int i = int(level);
    if (i < 0 || i > int(DetectedCpuLevel())) return false;
    forcedLevel.store(i, std::memory_order_relaxed);
    return true;
}

ReduceNoiseKernel ReduceNoiseKernelFor(CpuLevel level) {
    const int i = int(level);
    if (i < 0 || i > int(DetectedCpuLevel())) return nullptr;
    return Table().reduceNoise[i];
}

ReduceNoiseKernel ActiveReduceNoiseKernel() { return Table().reduceNoise[ActiveIndex()]; }

int32_t ReduceNoise(const FrameView& frame, const NoiseReducerInstance& instance) {
    if (frame.width == 0 || frame.height == 0) return 0;
    return ActiveReduceNoiseKernel()(frame, instance);
}

ReduceNoiseFrameOnlyKernel ReduceNoiseFrameOnlyKernelFor(CpuLevel level) {
    const int i = int(level);
    if (i < 0 || i > int(DetectedCpuLevel())) return nullptr;
    return Table().frameOnly[i];
}

ReduceNoiseFrameOnlyKernel ActiveReduceNoiseFrameOnlyKernel() { return Table().frameOnly[ActiveIndex()]; }

int32_t ReduceNoiseFrameOnly(const FrameView& frame, uint8_t lowThreshold, uint8_t highThreshold,
                             const RowScratch& scratch) {
    if (frame.width == 0 || frame.height == 0) return 0;
    return ActiveReduceNoiseFrameOnlyKernel()(frame, lowThreshold, highThreshold, scratch);
}

}  // namespace noise_reducer
