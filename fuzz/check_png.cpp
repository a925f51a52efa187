// SPDX-License-Identifier: GPL-2.0-or-later
// The tool's picture path under fuzzing: the input is read as a PNG with the
// frame capped at kPngFuzzMaxFrameBytes (so a header may claim anything, but
// nothing larger is decoded), filtered on one thread and on four (the bands
// must give the same bytes), written, and read back: the written picture must
// hold exactly the filtered pixels, with every alpha byte the input's own.
// A refused input must come with one line that names it. Three inputs in
// four first get every chunk's CRC set right, so that mutations reach past
// libpng's checksum test into the chunks themselves.
#include <zlib.h>

#include <string>
#include <vector>

#include "cli/frame_filter.h"
#include "cli/image.h"
#include "cli/png_io.h"
#include "fuzz/checks.h"

using namespace noise_reducer;

namespace fuzzcheck {
namespace {

void FixChunkCrcs(std::vector<uint8_t>* png) {
    size_t at = 8;
    while (at + 12 <= png->size()) {
        const uint8_t* p = png->data() + at;
        const uint64_t length = (uint64_t(p[0]) << 24) | (uint64_t(p[1]) << 16) | (uint64_t(p[2]) << 8) | p[3];
        if (length > png->size() - at - 12) return;
        const uLong crc = crc32(crc32(0L, Z_NULL, 0), p + 4, uInt(4 + length));
        uint8_t* out = png->data() + at + 8 + length;
        for (int k = 0; k < 4; ++k) out[k] = uint8_t(crc >> (24 - 8 * k));
        at += 12 + length;
    }
}

// Empty when every colour chunk of `written` is the one of `filtered`.
std::string ColourNotKept(const cli::ColourChunks& filtered, const cli::ColourChunks& written) {
    if (written.hasGamma && (!filtered.hasGamma || written.gamma != filtered.gamma)) return "gAMA changed";
    if (written.hasChromaticities) {
        if (!filtered.hasChromaticities) return "cHRM appeared";
        for (int i = 0; i < 8; ++i) {
            if (written.chromaticities[i] != filtered.chromaticities[i]) return "cHRM changed";
        }
    }
    if (written.hasSrgb && (!filtered.hasSrgb || written.srgbIntent != filtered.srgbIntent)) return "sRGB changed";
    if (!written.iccProfile.empty() && written.iccProfile != filtered.iccProfile) return "iCCP changed";
    return std::string();
}

}  // namespace

std::string CheckPng(const uint8_t* data, size_t size) {
    const std::string name = "fuzz.png";
    std::vector<uint8_t> input(data, data + size);
    if (size % 4 != 3) FixChunkCrcs(&input);
    data = input.data();
    cli::Image image;
    cli::PngFacts facts;
    std::string error;
    if (!cli::ReadPngFromMemory(data, size, name, kPngFuzzMaxFrameBytes, &image, &facts, &error)) {
        if (error.compare(0, name.size(), name) != 0) return "a refusal that does not name the input: " + error;
        if (error.find('\n') != std::string::npos) return "a refusal of more than one line: " + error;
        return std::string();
    }
    const std::string what = std::to_string(image.width) + "x" + std::to_string(image.height) + " picture: ";
    if (image.width == 0 || image.height == 0) return what + "read with no pixels";
    const uint64_t frameBytes = 4 * uint64_t(image.width) * image.height;
    if (frameBytes > kPngFuzzMaxFrameBytes) return what + "read past the frame cap";
    if (image.pixels.size() != frameBytes) return what + "holds " + std::to_string(image.pixels.size()) + " bytes";
    if (!image.hasAlpha) {
        for (size_t i = 3; i < image.pixels.size(); i += 4) {
            if (image.pixels[i] != 255) return what + "without alpha, but alpha is not 255";
        }
    }

    // Thresholds and row order from the input's length, so both orders and
    // several bands of the blend are met.
    const uint8_t lo = uint8_t(8 * (size % 5)), hi = uint8_t(lo + 16 * (size % 3));
    const bool bottomUp = (size / 5) % 2 == 1;
    cli::Image single = image, banded = image;
    if (!cli::FilterImage(&single, lo, hi, bottomUp, 1, &error)) return what + "filtering failed: " + error;
    if (!cli::FilterImage(&banded, lo, hi, bottomUp, 4, &error)) return what + "filtering in bands failed: " + error;
    if (single.pixels != banded.pixels) return what + "four bands differ from one";
    for (size_t i = 3; i < image.pixels.size(); i += 4) {
        if (single.pixels[i] != image.pixels[i]) return what + "alpha changed at byte " + std::to_string(i);
    }

    std::vector<uint8_t> written;
    if (!cli::WritePngToMemory(single, &written, &error)) return what + "writing failed: " + error;
    cli::Image back;
    cli::PngFacts backFacts;
    if (!cli::ReadPngFromMemory(written.data(), written.size(), "written.png", kPngFuzzMaxFrameBytes, &back, &backFacts,
                                &error)) {
        return what + "its own output does not read back: " + error;
    }
    if (back.width != single.width || back.height != single.height || back.hasAlpha != single.hasAlpha) {
        return what + "read back as " + std::to_string(back.width) + "x" + std::to_string(back.height) +
               (back.hasAlpha ? " with" : " without") + " alpha";
    }
    if (backFacts.bitDepth != 8) return what + "written with " + std::to_string(backFacts.bitDepth) + " bits";
    if (back.pixels != single.pixels) return what + "the written pixels differ from the filtered ones";

    // Colour chunks go out as they came in, or not at all where libpng finds
    // one inconsistent; what went out once comes back the same every time.
    const std::string colourFault = ColourNotKept(single.colour, back.colour);
    if (!colourFault.empty()) return what + colourFault;
    std::vector<uint8_t> again;
    cli::Image backAgain;
    if (!cli::WritePngToMemory(back, &again, &error) ||
        !cli::ReadPngFromMemory(again.data(), again.size(), "again.png", kPngFuzzMaxFrameBytes, &backAgain, &backFacts,
                                &error)) {
        return what + "a second round failed: " + error;
    }
    const std::string stable = ColourNotKept(back.colour, backAgain.colour);
    if (!stable.empty() || backAgain.colour.hasGamma != back.colour.hasGamma ||
        backAgain.colour.hasChromaticities != back.colour.hasChromaticities ||
        backAgain.colour.hasSrgb != back.colour.hasSrgb ||
        backAgain.colour.iccProfile.empty() != back.colour.iccProfile.empty()) {
        return what + "colour chunks change from one round to the next " + stable;
    }
    return std::string();
}

}  // namespace fuzzcheck
