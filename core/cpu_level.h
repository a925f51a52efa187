// Which kernel ReduceNoise runs. The best level the CPU supports is chosen
// once; NOISE_REDUCER_CPU=portable|sse2|avx2 or ForceCpuLevel can lower it,
// never raise it above what the CPU has.
#pragma once

enum class CpuLevel { Portable = 0, Sse2 = 1, Avx2 = 2 };

// "portable", "sse2", "avx2".
const char* CpuLevelName(CpuLevel level);

// Parses one of the names above; false for anything else.
bool ParseCpuLevel(const char* text, CpuLevel* level);

// The best level this build and this CPU support.
CpuLevel DetectedCpuLevel();

// The level ReduceNoise uses now.
CpuLevel ActiveCpuLevel();

// Makes ReduceNoise use this level; false (and no change) when the level is
// above DetectedCpuLevel(). Not safe to call while another thread filters.
bool ForceCpuLevel(CpuLevel level);
