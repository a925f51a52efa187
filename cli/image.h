// SPDX-License-Identifier: GPL-2.0-or-later
// A picture as the tool holds it between reading and writing: its pixels in
// the core's 32-bit layout, and how its file says the colours are shown.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace noise_reducer::cli {

// How the file says its colours are to be shown (the chunks gAMA, cHRM,
// sRGB and iCCP), carried from input to output unchanged so that filtering
// does not change how a colour-managed viewer shows the picture.
struct ColourChunks {
    bool hasGamma = false;
    int32_t gamma = 0;  // gAMA, in units of 1/100000
    bool hasChromaticities = false;
    int32_t chromaticities[8] = {};  // cHRM: white x, y, red x, y, green x, y, blue x, y
    bool hasSrgb = false;
    int srgbIntent = 0;
    std::string iccName;              // iCCP, with the profile below
    std::vector<uint8_t> iccProfile;  // empty: no iCCP
};

// A picture as the core filters it: 4 bytes a pixel (blue, green, red,
// alpha), 4 * width bytes a row with no padding, top row first.
struct Image {
    uint32_t width = 0;
    uint32_t height = 0;
    bool hasAlpha = false;  // written as RGBA when true, as RGB otherwise
    std::vector<uint8_t> pixels;
    ColourChunks colour;
};

}  // namespace noise_reducer::cli
