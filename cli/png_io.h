// SPDX-License-Identifier: GPL-2.0-or-later
// PNG pictures in and out of the tool's 32-bit frames, through libpng.
// Every colour type is read (grey, palette, RGB, each with or without alpha,
// interlaced or not, 1 to 16 bits); pictures are written as 8-bit RGB or RGBA.
// Nothing here prints, exits or throws: failures come back as false with one
// line of text in *error that starts with the given name, and the kind of
// failure for a caller that acts on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/image.h"

namespace noise_reducer::cli {

// What the PNG file itself held.
struct PngFacts {
    int bitDepth = 0;   // 1, 2, 4, 8 or 16 bits per channel
    int colorType = 0;  // PNG_COLOR_TYPE_*
    bool interlaced = false;
    // Why the file's ICC profile is not in the picture read (libpng found it
    // inconsistent, or it is a grey picture's); empty when it is there or
    // the file has none.
    std::string iccLeftOut;
};

// Why reading or writing a PNG failed.
enum class PngFailure {
    kNone,
    kNotPng,      // no PNG signature (an empty input included)
    kTruncated,   // the file ends early
    kReadError,   // the system's read failed
    kWriteError,  // the system's write failed (a full disk)
    kTooLarge,    // the picture exceeds the frame limit
    kOutOfMemory,
    kCorrupt,    // libpng refused the data
    kNoPicture,  // nothing to write: an empty or inconsistent Image
};

// Reads a whole PNG from an open file. A picture whose frame would exceed
// maxFrameBytes is refused from its header alone. Reads 8-bit or 16-bit
// (scaled to 8), expands palettes and grey to blue, green, red; alpha comes
// from the alpha channel or a tRNS chunk and is 255 where there is none.
// Keeps the colour chunks (an ICC profile only from colour pictures, since
// the output is RGB). On failure *failure (when given) says why.
bool ReadPng(FILE* file, const std::string& name, uint64_t maxFrameBytes, Image* image, PngFacts* facts,
             std::string* error, PngFailure* failure = nullptr);

// The same from a block of memory.
bool ReadPngFromMemory(const uint8_t* data, size_t size, const std::string& name, uint64_t maxFrameBytes, Image* image,
                       PngFacts* facts, std::string* error, PngFailure* failure = nullptr);

// Writes the picture as an 8-bit RGB PNG (RGBA when image.hasAlpha), with its
// colour chunks, to an open file and flushes it; a failing write (a full
// disk) is reported with the system's reason. A colour chunk that libpng
// finds inconsistent is left out rather than failing the write.
bool WritePng(FILE* file, const std::string& name, const Image& image, std::string* error);

// The same into memory; *out is replaced by the PNG's bytes.
bool WritePngToMemory(const Image& image, std::vector<uint8_t>* out, std::string* error);

}  // namespace noise_reducer::cli
