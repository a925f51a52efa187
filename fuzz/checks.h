// The fuzz targets' bodies, shared with the ordinary tests: each takes one
// input as libFuzzer hands it over and returns an empty text when every check
// held, or what went wrong. The fuzz entry points abort on a non-empty
// result; tests/hardening replays committed inputs through the same code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzcheck {

// The bytes choose the geometry, thresholds, the buffers' prior content and
// the pixels; every available kernel level must give the portable core's
// frame and buffers, and nothing outside the rows and buffers may change.
std::string CheckCore(const uint8_t* data, size_t size);

}  // namespace fuzzcheck
