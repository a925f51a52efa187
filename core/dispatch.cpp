// SPDX-License-Identifier: GPL-2.0-or-later
// Chooses the kernels behind ReduceNoise and the frame-only entries from the
// table of CPU levels: the detected level is the highest row whose CPU test
// passes together with every row below it, asked once (thread-safe: a
// function-local static). Levels above it cannot be forced.
#include <atomic>
#include <cstring>

#include "core/cpu_level.h"
#include "core/level_table.h"
#include "core/noise_reducer.h"

namespace noise_reducer {
namespace {

struct Levels {
    const CpuLevelRow* rows;
    int count;
    int detected;
};

Levels ReadLevels() {
    Levels l{};
    l.rows = CpuLevelRows(&l.count);
    l.detected = 0;
    while (l.detected + 1 < l.count && l.rows[l.detected + 1].cpuHasIt()) ++l.detected;
    return l;
}

const Levels& TheLevels() {
    static const Levels levels = ReadLevels();
    return levels;
}

// -1 until a level is forced: then the detected level is used.
std::atomic<int> forcedLevel{-1};

int ActiveIndex() {
    const int forced = forcedLevel.load(std::memory_order_relaxed);
    return forced >= 0 ? forced : TheLevels().detected;
}

// The row of a level this CPU runs; null above the detected level.
const CpuLevelRow* UsableRow(CpuLevel level) {
    const int i = int(level);
    if (i < 0 || i > TheLevels().detected) return nullptr;
    return &TheLevels().rows[i];
}

}  // namespace

int CpuLevelCount() { return TheLevels().count; }

const char* CpuLevelName(CpuLevel level) {
    const int i = int(level);
    return i >= 0 && i < TheLevels().count ? TheLevels().rows[i].name : "unknown";
}

bool ParseCpuLevel(const char* text, CpuLevel* level) {
    if (text == nullptr) return false;
    for (int i = 0; i < TheLevels().count; ++i) {
        if (std::strcmp(text, TheLevels().rows[i].name) == 0) {
            *level = CpuLevel(i);
            return true;
        }
    }
    return false;
}

CpuLevel DetectedCpuLevel() { return CpuLevel(TheLevels().detected); }

CpuLevel ActiveCpuLevel() { return CpuLevel(ActiveIndex()); }

bool ForceCpuLevel(CpuLevel level) {
    if (UsableRow(level) == nullptr) return false;
    forcedLevel.store(int(level), std::memory_order_relaxed);
    return true;
}

ReduceNoiseKernel ReduceNoiseKernelFor(CpuLevel level) {
    const CpuLevelRow* row = UsableRow(level);
    return row ? row->reduceNoise : nullptr;
}

ReduceNoiseKernel ActiveReduceNoiseKernel() { return TheLevels().rows[ActiveIndex()].reduceNoise; }

ReduceNoiseFrameOnlyKernel ReduceNoiseFrameOnlyKernelFor(CpuLevel level) {
    const CpuLevelRow* row = UsableRow(level);
    return row ? row->frameOnly : nullptr;
}

ReduceNoiseFrameOnlyKernel ActiveReduceNoiseFrameOnlyKernel() { return TheLevels().rows[ActiveIndex()].frameOnly; }

ReduceNoiseOutOfPlaceKernel ReduceNoiseOutOfPlaceKernelFor(CpuLevel level) {
    const CpuLevelRow* row = UsableRow(level);
    return row ? row->outOfPlace : nullptr;
}

ReduceNoiseOutOfPlaceKernel ActiveReduceNoiseOutOfPlaceKernel() { return TheLevels().rows[ActiveIndex()].outOfPlace; }

int32_t ReduceNoise(const FrameView& frame, const NoiseReducerInstance& instance) {
    if (frame.width == 0 || frame.height == 0) return 0;
    return ActiveReduceNoiseKernel()(frame, instance);
}

int32_t ReduceNoiseFrameOnly(const FrameView& frame, uint8_t lowThreshold, uint8_t highThreshold,
                             const RowScratch& scratch) {
    if (frame.width == 0 || frame.height == 0) return 0;
    return ActiveReduceNoiseFrameOnlyKernel()(frame, lowThreshold, highThreshold, scratch);
}

int32_t ReduceNoiseFrameOnlyOutOfPlace(const ConstFrameView& in, const FrameView& out, const BandEdges& edges,
                                       uint8_t lowThreshold, uint8_t highThreshold, const RowScratch& scratch) {
    if (in.width != out.width || in.height != out.height) return -1;
    if (in.width == 0 || in.height == 0) return 0;
    return ActiveReduceNoiseOutOfPlaceKernel()(in, out, edges, lowThreshold, highThreshold, scratch);
}

}  // namespace noise_reducer
