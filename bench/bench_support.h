// SPDX-License-Identifier: GPL-2.0-or-later
// What the benchmark's cases share: the sample picture and the frames made
// from it, the case sizes and counters, and the registrations of each
// subject's cases (kernels, estimate, bands), which main makes in order.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/cpu_level.h"

namespace noise_reducer::bench {

struct Picture {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> bgra;  // tight rows
};

// The sample photo, or a generated stand-in where it cannot be read.
Picture LoadSample();

enum class Content { Photo, Flat, Noise };

// A w x h frame of the content: the sample tiled with noise, one colour,
// or uniform noise; the same on every run.
std::vector<uint8_t> MakeFrame(Content content, const Picture& sample, uint32_t w, uint32_t h);

// Forces the CPU level; false, with the case skipped, where this machine
// does not have it.
bool UseLevel(benchmark::State& state, CpuLevel level);

// The frame-only entry's scratch for frames of width w; false, with the case
// skipped, when its size cannot be counted.
bool MakeScratch(benchmark::State& state, uint32_t w, std::vector<uint8_t>* scratch);

struct Size {
    uint32_t w, h;
};
inline constexpr Size kSizes[] = {{640, 480}, {1920, 1080}, {3840, 2160}};
// The plug-in's cases add 1280x720, where a frame's bands pay most for their
// threads' wake-up and hand-off.
inline constexpr Size kBandSizes[] = {{640, 480}, {1280, 720}, {1920, 1080}, {3840, 2160}};

// "<W>x<H>", as the case names have it.
std::string Dims(Size size);

// Frames and megapixels a second, and the frame's bytes processed.
void SetCounters(benchmark::State& state, uint32_t w, uint32_t h);

double Median(std::vector<double> v);

// The cases of one size: each level's kernels on every content, then the
// memory floors (bench_kernels.cpp).
void RegisterKernelCases(const Picture* sample, Size size, int top);
// The paired rounds of the levels up to top (bench_kernels.cpp).
void RegisterPairedKernelCases(const Picture* sample, Size size, int top);
// The estimate alone (bench_estimate.cpp).
void RegisterEstimateCase(const Picture* sample, Size size);
// The estimate against both filter entries (bench_estimate.cpp).
void RegisterPairedEstimateCase(const Picture* sample, Size size);
// The frei0r plug-in's update at each thread count (bench_bands.cpp, where
// the plug-in is built).
void RegisterBandCases(const Picture* sample, Size size);

}  // namespace noise_reducer::bench
