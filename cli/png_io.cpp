// SPDX-License-Identifier: GPL-2.0-or-later
// libpng reports errors by longjmp out of its own frames. The routines that
// call libpng after setjmp (Decode, Encode) therefore own no object with a
// destructor: their state lives in the caller and in plain structs, and a
// failure is described by a code that the caller turns into text.
#include "cli/png_io.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <new>

#include "cli/frame_limits.h"
#include "cli/image.h"

namespace noise_reducer::cli {
namespace {

// Largest ancillary chunk libpng may allocate for (an ICC profile, text).
constexpr png_alloc_size_t kMaxChunkBytes = 16u << 20;

using Failure = PngFailure;

struct Stream {
    FILE* file = nullptr;
    const uint8_t* data = nullptr;  // memory source, when file is null
    size_t size = 0;
    size_t position = 0;
    std::vector<uint8_t>* out = nullptr;  // memory sink, when file is null
    // Bytes already taken from the source to look at the header, handed to
    // libpng before the rest.
    uint8_t prefix[25];
    size_t prefixLength = 0;
    size_t prefixPosition = 0;
    Failure failure = Failure::kNone;
    int systemError = 0;
    uint32_t width = 0, height = 0;
    // The largest single block libpng may allocate while reading: a row of
    // up to 8 bytes a pixel, or an ancillary chunk. A chunk whose header
    // claims more is refused rather than allocated.
    uint64_t maxAllocation = kMaxChunkBytes;
    char message[256] = "";
    bool writing = false;  // libpng's errors are then about our picture, not a file's data
    // libpng's reason for passing over the file's ICC profile, if it did.
    char iccWarning[256] = "";
    bool greyIcc = false;  // a grey picture's profile, left out of the RGB output
};

png_voidp CappedMalloc(png_structp png, png_alloc_size_t size) {
    const Stream* s = static_cast<const Stream*>(png_get_mem_ptr(png));
    if (s != nullptr && uint64_t(size) > s->maxAllocation) return nullptr;
    return std::malloc(size);
}

void CappedFree(png_structp, png_voidp block) { std::free(block); }

void OnPngError(png_structp png, png_const_charp message) {
    Stream* s = static_cast<Stream*>(png_get_error_ptr(png));
    if (s->failure == Failure::kNone) {
        s->failure = Failure::kCorrupt;
        std::snprintf(s->message, sizeof s->message, "%s", message);
    }
    png_longjmp(png, 1);
}

// libpng warns, among other things, when it passes over a chunk it finds
// inconsistent; its warnings about a chunk start with the chunk's name.
void OnPngWarning(png_structp png, png_const_charp message) {
    Stream* s = static_cast<Stream*>(png_get_error_ptr(png));
    if (!s->writing && s->iccWarning[0] == '\0' && std::strncmp(message, "iCCP: ", 6) == 0) {
        std::snprintf(s->iccWarning, sizeof s->iccWarning, "%s", message + 6);
    }
}

// The chunks the reader uses: IHDR, PLTE, IDAT and IEND, tRNS for alpha, and
// those that say how colours are shown. Every other chunk, text above all
// (libpng would inflate and keep every zTXt and iTXt chunk, up to 16 MiB
// each), is passed over unread but for its CRC.
void PassOverUnusedChunks(png_structp png) {
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    static const png_byte kUsed[] = "gAMA\0cHRM\0sRGB\0iCCP";
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_AS_DEFAULT, kUsed, int(sizeof kUsed / 5));
}

// Reads up to `length` bytes; returns how many it got and records a read
// error when the file reports one.
size_t ReadSome(Stream* s, uint8_t* out, size_t length) {
    if (length == 0) return 0;
    if (s->prefixPosition < s->prefixLength) {
        const size_t n = std::min(length, s->prefixLength - s->prefixPosition);
        std::memcpy(out, s->prefix + s->prefixPosition, n);
        s->prefixPosition += n;
        return n + ReadSome(s, out + n, length - n);
    }
    if (s->file != nullptr) {
        errno = 0;
        const size_t got = std::fread(out, 1, length, s->file);
        if (got < length && std::ferror(s->file)) {
            s->failure = Failure::kReadError;
            s->systemError = errno != 0 ? errno : EIO;
        }
        return got;
    }
    const size_t got = std::min(length, s->size - s->position);
    if (got != 0) std::memcpy(out, s->data + s->position, got);
    s->position += got;
    return got;
}

void ReadCallback(png_structp png, png_bytep out, size_t length) {
    Stream* s = static_cast<Stream*>(png_get_io_ptr(png));
    if (ReadSome(s, out, length) < length) {
        if (s->failure == Failure::kNone) s->failure = Failure::kTruncated;
        png_error(png, "read failed");
    }
}

void WriteCallback(png_structp png, png_bytep data, size_t length) {
    Stream* s = static_cast<Stream*>(png_get_io_ptr(png));
    if (s->file != nullptr) {
        errno = 0;
        if (std::fwrite(data, 1, length, s->file) != length) {
            s->failure = Failure::kWriteError;
            s->systemError = errno != 0 ? errno : EIO;
            png_error(png, "write failed");
        }
        return;
    }
    bool stored = true;
    try {
        s->out->insert(s->out->end(), data, data + length);
    } catch (const std::bad_alloc&) {
        stored = false;
    }
    if (!stored) {
        s->failure = Failure::kOutOfMemory;
        png_error(png, "out of memory");
    }
}

void FlushCallback(png_structp) {}

// The ICC profile of a colour picture into *colour; false when out of
// memory. The output is RGB: a grey picture's profile would not fit it.
bool KeepIccProfile(int colorType, png_charp name, png_bytep data, png_uint_32 length, Stream* s,
                    ColourChunks* colour) {
    s->greyIcc = (colorType & PNG_COLOR_MASK_COLOR) == 0;
    if (s->greyIcc) return true;
    bool copied = true;
    try {
        colour->iccName = name != nullptr && *name != '\0' ? name : "ICC profile";
        colour->iccProfile.assign(data, data + length);
    } catch (const std::bad_alloc&) {
        copied = false;
    }
    if (!copied) s->failure = Failure::kOutOfMemory;
    return copied;
}

// gAMA, and cHRM for a colour picture, into *colour.
void KeepGammaAndChromaticities(png_structp png, png_infop info, int colorType, ColourChunks* colour) {
    png_fixed_point gamma = 0;
    if (png_get_gAMA_fixed(png, info, &gamma) != 0) {
        colour->hasGamma = true;
        colour->gamma = gamma;
    }
    png_fixed_point c[8];
    if ((colorType & PNG_COLOR_MASK_COLOR) != 0 &&
        png_get_cHRM_fixed(png, info, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7]) != 0) {
        colour->hasChromaticities = true;
        for (int i = 0; i < 8; ++i) colour->chromaticities[i] = c[i];
    }
}

// libpng fills in gamma and chromaticities from an sRGB chunk or a
// recognised ICC profile as well; only what the file says is kept: the ICC
// profile alone, or else the sRGB chunk alone, or else gAMA and cHRM. False
// when out of memory.
bool KeepColourChunks(png_structp png, png_infop info, int colorType, Stream* s, ColourChunks* colour) {
    *colour = ColourChunks();
    png_charp iccName = nullptr;
    int iccCompression = 0;
    png_bytep iccData = nullptr;
    png_uint_32 iccLength = 0;
    int intent = 0;
    if (png_get_iCCP(png, info, &iccName, &iccCompression, &iccData, &iccLength) != 0 && iccLength != 0) {
        return KeepIccProfile(colorType, iccName, iccData, iccLength, s, colour);
    }
    if (png_get_sRGB(png, info, &intent) != 0) {
        colour->hasSrgb = true;
        colour->srgbIntent = intent;
        return true;
    }
    KeepGammaAndChromaticities(png, info, colorType, colour);
    return true;
}

// Has libpng deliver 8-bit blue, green, red, alpha rows of 4 * width bytes
// (alpha 255 where the picture has none); returns the interlace passes.
int ConvertToFrameRows(png_structp png, png_infop info, int bitDepth, int colorType, bool hasAlpha, png_uint_32 width) {
    png_set_expand(png);  // palette to RGB, grey below 8 bits to 8, tRNS to alpha
    if (bitDepth == 16) png_set_scale_16(png);
    if ((colorType & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png);
    png_set_bgr(png);
    if (!hasAlpha) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != 4 * size_t(width)) png_error(png, "unexpected row layout after conversion");
    return passes;
}

// The picture's pixels, zeroed; false when out of memory.
bool AllocatePixels(size_t bytes, Stream* s, Image* image) {
    bool allocated = true;
    try {
        image->pixels.assign(bytes, 0);
    } catch (const std::bad_alloc&) {
        allocated = false;
    }
    if (!allocated) s->failure = Failure::kOutOfMemory;
    return allocated;
}

// Decodes the rest of the PNG (its signature already read) into *image. The
// helpers it calls hold nothing that needs destroying while libpng may jump
// back here from an error.
bool Decode(png_structp png, png_infop info, Stream* s, uint64_t maxFrameBytes, Image* image, PngFacts* facts) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_sig_bytes(png, 8);
    // Dimensions are judged by the frame-size limit below, not by libpng's
    // fixed default of a million pixels a side.
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
    png_set_chunk_malloc_max(png, kMaxChunkBytes);
    PassOverUnusedChunks(png);
    png_read_info(png, info);

    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colorType = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &bitDepth, &colorType, &interlace, nullptr, nullptr);
    s->width = width;
    s->height = height;
    facts->bitDepth = bitDepth;
    facts->colorType = colorType;
    facts->interlaced = interlace != PNG_INTERLACE_NONE;
    if (!FrameFits(width, height, maxFrameBytes)) {
        s->failure = Failure::kTooLarge;
        return false;
    }
    if (!KeepColourChunks(png, info, colorType, s, &image->colour)) return false;

    const bool hasAlpha = (colorType & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    const int passes = ConvertToFrameRows(png, info, bitDepth, colorType, hasAlpha, width);
    const size_t rowBytes = 4 * size_t(width);
    if (!AllocatePixels(rowBytes * height, s, image)) return false;
    image->width = width;
    image->height = height;
    image->hasAlpha = hasAlpha;

    // Row by row, pass by pass: interlaced passes fill in rows already read.
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, image->pixels.data() + y * rowBytes, nullptr);
    }
    png_read_end(png, nullptr);
    return true;
}

// The failure a caller is told of; a libpng error with no cause of ours
// recorded is corrupt data, as its message says.
Failure FailureOf(const Stream& s, bool ok) {
    if (ok) return Failure::kNone;
    return s.failure == Failure::kNone ? Failure::kCorrupt : s.failure;
}

std::string Describe(const Stream& s, const std::string& name, uint64_t maxFrameBytes) {
    switch (s.failure) {
        case Failure::kNone:
        case Failure::kCorrupt:
            if (s.writing) return name + ": cannot write the picture as PNG (" + s.message + ")";
            return name + ": corrupt PNG file (" + s.message + ")";
        case Failure::kNotPng: return name + ": not a PNG file";
        case Failure::kTruncated: return name + ": truncated PNG file (it ends early)";
        case Failure::kReadError: return name + ": cannot read: " + std::strerror(s.systemError);
        case Failure::kWriteError: return name + ": cannot write: " + std::strerror(s.systemError);
        case Failure::kOutOfMemory: return name + ": out of memory";
        case Failure::kNoPicture: return name + ": nothing to write (empty or inconsistent picture)";
        case Failure::kTooLarge: {
            std::string error;
            uint64_t bytes;
            FrameBytes(s.width, s.height, maxFrameBytes, &bytes, &error);
            return name + ": " + error;
        }
    }
    return name + ": error";
}

bool ReadFromStream(Stream* s, const std::string& name, uint64_t maxFrameBytes, Image* image, PngFacts* facts,
                    std::string* error) {
    *image = Image();
    *facts = PngFacts{};
    uint8_t signature[8];
    const size_t got = ReadSome(s, signature, sizeof signature);
    if (s->failure == Failure::kNone && (got < sizeof signature || png_sig_cmp(signature, 0, 8) != 0)) {
        s->failure = Failure::kNotPng;
    }
    if (s->failure != Failure::kNone) {
        *error = Describe(*s, name, maxFrameBytes);
        if (s->failure == Failure::kNotPng && got == 0) *error += " (the input is empty)";
        return false;
    }
    // The IHDR chunk comes first. A picture too large to decode is refused
    // from it, before libpng reads on (it would look for the image data).
    const size_t headerGot = ReadSome(s, s->prefix, sizeof s->prefix);
    s->prefixLength = headerGot;
    if (s->failure == Failure::kNone && headerGot == sizeof s->prefix && std::memcmp(s->prefix + 4, "IHDR", 4) == 0) {
        auto be32 = [&](size_t at) {
            return uint32_t(s->prefix[at]) << 24 | uint32_t(s->prefix[at + 1]) << 16 |
                   uint32_t(s->prefix[at + 2]) << 8 | s->prefix[at + 3];
        };
        s->width = be32(8);
        s->height = be32(12);
        if (s->width != 0 && s->height != 0 && !FrameFits(s->width, s->height, maxFrameBytes)) {
            s->failure = Failure::kTooLarge;
        }
    }
    if (s->failure != Failure::kNone) {
        *error = Describe(*s, name, maxFrameBytes);
        return false;
    }
    s->maxAllocation = kMaxChunkBytes + 8 * uint64_t(s->width) + 1024;
    png_structp png =
        png_create_read_struct_2(PNG_LIBPNG_VER_STRING, s, OnPngError, OnPngWarning, s, CappedMalloc, CappedFree);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        s->failure = Failure::kOutOfMemory;
        *error = Describe(*s, name, maxFrameBytes);
        return false;
    }
    png_set_read_fn(png, s, ReadCallback);
    const bool ok = Decode(png, info, s, maxFrameBytes, image, facts);
    png_destroy_read_struct(&png, &info, nullptr);
    if (ok && image->colour.iccProfile.empty()) {
        if (s->greyIcc) {
            facts->iccLeftOut = "it is a grey picture's, and the output is RGB";
        } else if (s->iccWarning[0] != '\0') {
            facts->iccLeftOut = s->iccWarning;
        }
    }
    if (!ok) {
        *image = Image();  // nothing half-decoded is left behind
        *error = Describe(*s, name, maxFrameBytes);
    }
    return ok;
}

bool Encode(png_structp png, png_infop info, const Image& image) {
    if (setjmp(png_jmpbuf(png))) return false;
    // Whatever the reader takes the writer writes: not libpng's default
    // limit of a million pixels a side either.
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
    png_set_IHDR(png, info, image.width, image.height, 8, image.hasAlpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // An inconsistent colour chunk is dropped with a warning, not an error.
    png_set_benign_errors(png, 1);
    const ColourChunks& colour = image.colour;
    if (colour.hasGamma) png_set_gAMA_fixed(png, info, colour.gamma);
    if (colour.hasChromaticities) {
        const int32_t* c = colour.chromaticities;
        png_set_cHRM_fixed(png, info, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]);
    }
    if (colour.hasSrgb) png_set_sRGB(png, info, colour.srgbIntent);
    if (!colour.iccProfile.empty() && colour.iccProfile.size() <= 0xFFFFFFFFu) {
        png_set_iCCP(png, info, colour.iccName.c_str(), PNG_COMPRESSION_TYPE_BASE, colour.iccProfile.data(),
                     png_uint_32(colour.iccProfile.size()));
    }
    png_write_info(png, info);
    png_set_bgr(png);
    if (!image.hasAlpha) png_set_filler(png, 0, PNG_FILLER_AFTER);  // drops the fourth byte
    const size_t rowBytes = 4 * size_t(image.width);
    for (uint32_t y = 0; y < image.height; ++y) {
        png_write_row(png, const_cast<png_bytep>(image.pixels.data() + y * rowBytes));
    }
    png_write_end(png, nullptr);
    return true;
}

bool WriteToStream(Stream* s, const std::string& name, const Image& image, std::string* error) {
    if (image.width == 0 || image.height == 0 || image.pixels.size() != 4 * size_t(image.width) * image.height) {
        s->failure = Failure::kNoPicture;
        *error = Describe(*s, name, 0);
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, s, OnPngError, OnPngWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        s->failure = Failure::kOutOfMemory;
        *error = Describe(*s, name, 0);
        return false;
    }
    png_set_write_fn(png, s, WriteCallback, FlushCallback);
    s->writing = true;
    bool ok = Encode(png, info, image);
    png_destroy_write_struct(&png, &info);
    if (ok && s->file != nullptr) {
        errno = 0;
        if (std::fflush(s->file) != 0 || std::ferror(s->file)) {
            s->failure = Failure::kWriteError;
            s->systemError = errno != 0 ? errno : EIO;
            ok = false;
        }
    }
    if (!ok) *error = Describe(*s, name, 0);
    return ok;
}

}  // namespace

bool ReadPng(FILE* file, const std::string& name, uint64_t maxFrameBytes, Image* image, PngFacts* facts,
             std::string* error, PngFailure* failure) {
    Stream s;
    s.file = file;
    const bool ok = ReadFromStream(&s, name, maxFrameBytes, image, facts, error);
    if (failure != nullptr) *failure = FailureOf(s, ok);
    return ok;
}

bool ReadPngFromMemory(const uint8_t* data, size_t size, const std::string& name, uint64_t maxFrameBytes, Image* image,
                       PngFacts* facts, std::string* error, PngFailure* failure) {
    Stream s;
    s.data = data;
    s.size = data != nullptr ? size : 0;
    const bool ok = ReadFromStream(&s, name, maxFrameBytes, image, facts, error);
    if (failure != nullptr) *failure = FailureOf(s, ok);
    return ok;
}

bool WritePng(FILE* file, const std::string& name, const Image& image, std::string* error) {
    Stream s;
    s.file = file;
    return WriteToStream(&s, name, image, error);
}

bool WritePngToMemory(const Image& image, std::vector<uint8_t>* out, std::string* error) {
    out->clear();
    Stream s;
    s.out = out;
    return WriteToStream(&s, "memory", image, error);
}

}  // namespace noise_reducer::cli
