// SPDX-License-Identifier: GPL-2.0-or-later
// noise-reducer-demo: the helper behind ./run.sh demo. It adds seeded,
// repeatable noise to a PNG, composes a labelled comparison of several PNGs
// of one size (each whole, with a zoomed crop below), and measures how far a
// picture is from a reference (PSNR), through the tool's own PNG code.
//
//   noise-reducer-demo add-noise IN OUT [--amount A] [--seed S] [--grain]
//   noise-reducer-demo compare OUT [--zoom Z] [--crop X,Y] [--labels A,B,..] IN...
//   noise-reducer-demo psnr REFERENCE PICTURE
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/frame_limits.h"
#include "cli/image.h"
#include "cli/options.h"
#include "cli/output_file.h"
#include "cli/png_io.h"
#include "tools/split_mix64.h"

using namespace noise_reducer;

namespace {

using cli::Image;

const char kProgram[] = "noise-reducer-demo";

// Returns 1 so that a command can report and leave in one statement, "return Fail(...)"; main
// passes that value on as the exit status.
int Fail(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
    return 1;
}

// Fills *image and returns true, or returns false with the reason for the caller to print. Nothing
// is printed here.
bool Load(const std::string& path, Image* image, std::string* error) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        *error = path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    cli::PngFacts facts;
    // The result is kept rather than returned at once, so that the file is closed whether or not
    // the decoding succeeded.
    const bool ok = cli::ReadPng(f, path, cli::kDefaultMaxFrameBytes, image, &facts, error);
    std::fclose(f);
    return ok;
}

// The && chain fixes the order: nothing is written unless Open succeeded, and Commit is reached
// only after WritePng has succeeded. The first step to fail ends the chain.
bool Save(const std::string& path, const Image& image, std::string* error) {
    cli::OutputFile out;
    return out.Open(path, error) && cli::WritePng(out.file(), out.name(), image, error) && out.Commit(error);
}

// Uniform in [-amount, amount].
int Uniform(SplitMix64& random, int amount) { return int(random.Below(uint32_t(2 * amount + 1))) - amount; }

// Noise on every colour channel: half the sum of four uniform draws in
// [-A, A], close to a normal distribution with deviation A / sqrt(3); each
// channel its own, or with --grain one draw for the three (film grain, the
// brightness noise of video: the same in R, G and B). Integer arithmetic
// only, so the same seed gives the same picture everywhere.
int AddNoise(int argc, char** argv) {
    if (argc < 4) return Fail("usage: add-noise IN OUT [--amount A] [--seed S] [--grain]");
    uint64_t amount = 12;
    uint64_t seed = 1;
    bool grain = false;
    // argv[2] and argv[3] are IN and OUT, so options start at 4. The step of 2 covers an option
    // and its value.
    for (int i = 4; i < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--grain") {
            grain = true;
            // --grain has no value, so this takes back one of the two places the loop is about to
            // advance.
            --i;
            continue;
        }
        if (option != "--amount" && option != "--seed") return Fail("unknown option " + option);
        if (i + 1 == argc) return Fail(option + " needs a value");
        if (option == "--amount" && !cli::ParseWholeNumber(argv[i + 1], 255, &amount)) {
            return Fail("--amount must be 0 to 255");
        }
        if (option == "--seed" && !cli::ParseWholeNumber(argv[i + 1], UINT64_MAX, &seed)) {
            return Fail("--seed must be a whole number");
        }
    }
    Image image;
    std::string error;
    if (!Load(argv[2], &image, &error)) return Fail(error);
    const int a = int(amount);
    SplitMix64 random(seed);
    // Declared outside the loop because with --grain the value drawn at a pixel's first channel
    // has to last for its next two.
    int noise = 0;
    for (size_t i = 0; i < image.pixels.size(); ++i) {
        // The fourth byte of each pixel is alpha. It takes no noise and no draw, so the random
        // sequence depends on the colour channels alone.
        if (i % 4 == 3) continue;
        if (!grain || i % 4 == 0) {
            // The order in which the compiler evaluates the four calls is free, but a sum is the
            // same in any order, so the result stays repeatable. With amount 12 the sum lies in
            // -48 to 48 and the noise in -24 to 24. A pixel uses twelve draws, or four with
            // --grain.
            noise = (Uniform(random, a) + Uniform(random, a) + Uniform(random, a) + Uniform(random, a)) / 2;
        }
        const int v = int(image.pixels[i]) + noise;
        // Clamped while still an int: 250 + 20 becomes 255, where a plain cast of 270 to a byte
        // would wrap to 14.
        image.pixels[i] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
    }
    if (!Save(argv[3], image, &error)) return Fail(error);
    return 0;
}

// A 5 x 7 font for the labels: each glyph is seven rows of five bits.
struct Glyph {
    char c;
    // Top row first. The highest of the five bits, 0x10, is the leftmost dot, as Canvas::Text
    // reads it.
    uint8_t rows[7];
};
// Text searches this table from the start for each character, so the order of the entries does not
// matter. Letters are stored in upper case only.
const Glyph kFont[] = {
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'D', {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}}, {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}}, {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'N', {0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x11}}, {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}},
    {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}}, {'Y', {0x11, 0x11, 0x0A, 0x04, 0x04, 0x04, 0x04}},
    {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}}, {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}}, {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}}, {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}}, {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}}, {'/', {0x01, 0x01, 0x02, 0x04, 0x08, 0x10, 0x10}},
    {',', {0x00, 0x00, 0x00, 0x00, 0x0C, 0x04, 0x08}}, {'(', {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02}},
    {')', {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08}}, {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
};

// Drawing operations on an image of four bytes per pixel. The caller sets width, height and a
// pixel buffer of width * height * 4 bytes before the first call, since the bounds checks go by
// width and height and not by the buffer's size.
struct Canvas {
    Image image;
    void Set(uint32_t x, uint32_t y, uint8_t grey) {
        // Points outside are dropped, so Text and Frame may run over the right or bottom edge
        // without clipping of their own.
        if (x >= image.width || y >= image.height) return;
        uint8_t* p = &image.pixels[(size_t(y) * image.width + x) * 4];
        p[0] = p[1] = p[2] = grey;
        p[3] = 255;
    }
    // Upper-case text with its top left corner at (x, y), each font dot a
    // scale x scale square.
    void Text(uint32_t x, uint32_t y, const std::string& text, uint32_t scale, uint8_t grey) {
        for (char ch : text) {
            const char c = (ch >= 'a' && ch <= 'z') ? char(ch - 'a' + 'A') : ch;
            for (const Glyph& g : kFont) {
                if (g.c != c) continue;
                for (uint32_t row = 0; row < 7; ++row)
                    for (uint32_t col = 0; col < 5; ++col)
                        if (g.rows[row] & (0x10 >> col))
                            for (uint32_t dy = 0; dy < scale; ++dy)
                                for (uint32_t dx = 0; dx < scale; ++dx)
                                    Set(x + col * scale + dx, y + row * scale + dy, grey);
                break;
            }
            // Five dots of glyph and one of space. A character that is not in the font draws
            // nothing but still moves on by this much, so a space needs no entry.
            x += 6 * scale;
        }
    }
    // Copies the w x h area at (sx, sy) of `from` to (dx, dy), each source pixel becoming a zoom x
    // zoom square. Only the destination is clipped: the source area must lie inside `from`, which
    // Compare checks before it calls.
    void Blit(const Image& from, uint32_t sx, uint32_t sy, uint32_t w, uint32_t h, uint32_t zoom, uint32_t dx,
              uint32_t dy) {
        for (uint32_t y = 0; y < h * zoom; ++y) {
            for (uint32_t x = 0; x < w * zoom; ++x) {
                // Integer division repeats the pixels: with sx 10 and zoom 3, x values 6, 7 and 8
                // all read source column 12.
                const uint8_t* s = &from.pixels[(size_t(sy + y / zoom) * from.width + sx + x / zoom) * 4];
                if (dx + x >= image.width || dy + y >= image.height) continue;
                uint8_t* d = &image.pixels[(size_t(dy + y) * image.width + dx + x) * 4];
                // Only the colour is copied; the result is opaque whatever the alpha of the
                // source.
                std::memcpy(d, s, 3);
                d[3] = 255;
            }
        }
    }
    // The outline is one pixel thick and lies inside the w x h area, so it covers the area's own
    // border pixels. w and h must be at least 1, because the far edges are found by subtracting 1.
    void Frame(uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, uint8_t grey) {
        for (uint32_t x = x0; x < x0 + w; ++x) {
            Set(x, y0, grey);
            Set(x, y0 + h - 1, grey);
        }
        for (uint32_t y = y0; y < y0 + h; ++y) {
            Set(x0, y, grey);
            Set(x0 + w - 1, y, grey);
        }
    }
};

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        // For the last part end is npos, and the huge length is cut by substr at the end of the
        // text. Empty parts are kept: "A,,B" gives three parts, so a picture can go without a
        // label and the next ones keep their places.
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

// Columns of equal pictures: a label, the whole picture with the crop
// outlined, and below it the crop enlarged zoom times by pixel repetition,
// as large as the whole picture.
int Compare(int argc, char** argv) {
    if (argc < 4) return Fail("usage: compare OUT [--zoom Z] [--crop X,Y] [--labels A,B,..] IN...");
    const std::string outPath = argv[2];
    uint32_t zoom = 3, cropX = 0, cropY = 0;
    std::vector<std::string> labels, inputs;
    for (int i = 3; i < argc; ++i) {
        const std::string a = argv[i];
        if ((a == "--zoom" || a == "--crop" || a == "--labels") && i + 1 < argc) {
            const std::string v = argv[++i];
            uint64_t n = 0;
            if (a == "--zoom") {
                // Zero is refused because the crop size is found by dividing by zoom.
                if (!cli::ParseWholeNumber(v.c_str(), UINT32_MAX, &n) || n == 0) {
                    return Fail("--zoom wants a whole number from 1");
                }
                zoom = uint32_t(n);
            }
            if (a == "--crop") {
                const std::vector<std::string> xy = Split(v, ',');
                uint64_t y = 0;
                if (xy.size() != 2 || !cli::ParseWholeNumber(xy[0].c_str(), UINT32_MAX, &n) ||
                    !cli::ParseWholeNumber(xy[1].c_str(), UINT32_MAX, &y)) {
                    return Fail("--crop wants X,Y");
                }
                cropX = uint32_t(n);
                cropY = uint32_t(y);
            }
            if (a == "--labels") labels = Split(v, ',');
        } else {
            inputs.push_back(a);
        }
    }
    if (inputs.empty()) return Fail("no input pictures");
    std::vector<Image> pictures(inputs.size());
    std::string error;
    for (size_t i = 0; i < inputs.size(); ++i) {
        if (!Load(inputs[i], &pictures[i], &error)) return Fail(error);
        // The first picture sets the size for all; the layout and the single crop check below rely
        // on it.
        if (pictures[i].width != pictures[0].width || pictures[i].height != pictures[0].height) {
            return Fail(inputs[i] + ": not the size of " + inputs[0]);
        }
    }
    const uint32_t w = pictures[0].width, h = pictures[0].height;
    // Rounded down, so the enlargement never exceeds the picture: a width of 100 at zoom 3 gives a
    // crop of 33 and an enlargement of 99, leaving one column of background.
    const uint32_t cropW = w / zoom, cropH = h / zoom;
    if (cropW == 0 || cropH == 0) return Fail("--zoom too large for these pictures");
    // Subtracting on the right avoids a sum cropX + cropW that could wrap for large values. It
    // cannot go below zero, as zoom is at least 1. With width 100 and zoom 3, cropX may be at most
    // 67.
    if (cropX > w - cropW || cropY > h - cropH) return Fail("--crop lies outside the pictures");
    // Seven font rows of 3 pixels with a gap above and below make 37.
    const uint32_t gap = 8, labelScale = 3, labelHeight = 7 * labelScale + 2 * gap;
    const uint32_t n = uint32_t(pictures.size());

    Canvas canvas;
    // A gap stands on both sides of every column: two pictures 100 wide need 2 * 100 + 3 * 8 =
    // 224.
    canvas.image.width = n * w + (n + 1) * gap;
    canvas.image.height = labelHeight + 2 * h + 2 * gap;
    canvas.image.hasAlpha = false;
    canvas.image.pixels.assign(size_t(canvas.image.width) * canvas.image.height * 4, 0);
    // Besides the grey background this gives every pixel alpha 255, which the zero fill above
    // leaves at 0.
    for (uint32_t y = 0; y < canvas.image.height; ++y)
        for (uint32_t x = 0; x < canvas.image.width; ++x) canvas.Set(x, y, 40);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t left = gap + i * (w + gap);
        // Labels go to pictures by position. Pictures beyond the last label stay without one, and
        // surplus labels are ignored.
        if (i < labels.size()) canvas.Text(left, gap, labels[i], labelScale, 235);
        canvas.Blit(pictures[i], 0, 0, w, h, 1, left, labelHeight);
        // Drawn after the whole picture, which would otherwise cover it. The enlargement is read
        // from the input and not from the canvas, so the outline does not show up in it.
        canvas.Frame(left + cropX, labelHeight + cropY, cropW, cropH, 255);
        canvas.Blit(pictures[i], cropX, cropY, cropW, cropH, zoom, left, labelHeight + h + gap);
    }
    if (!Save(outPath, canvas.image, &error)) return Fail(error);
    return 0;
}

// Peak signal-to-noise ratio of PICTURE against REFERENCE over the colour
// channels, in decibels.
int Psnr(int argc, char** argv) {
    if (argc != 4) return Fail("usage: psnr REFERENCE PICTURE");
    Image a, b;
    std::string error;
    if (!Load(argv[2], &a, &error) || !Load(argv[3], &b, &error)) return Fail(error);
    // Equal sizes let one index walk both pixel arrays below.
    if (a.width != b.width || a.height != b.height) return Fail("the pictures differ in size");
    double sum = 0;
    size_t count = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) {
        if (i % 4 == 3) continue;
        const double d = double(a.pixels[i]) - double(b.pixels[i]);
        sum += d * d;
        ++count;
    }
    const double mse = sum / double(count);
    // Identical pictures have no error and would divide by zero in the formula, so the infinite
    // ratio is printed as a word.
    if (mse == 0) {
        std::printf("inf\n");
    } else {
        // If every channel is off by 5, mse is 25, 65025 / 25 is 2601, and the output is 34.15.
        std::printf("%.2f\n", 10 * std::log10(255.0 * 255.0 / mse));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "add-noise") return AddNoise(argc, argv);
    if (command == "compare") return Compare(argc, argv);
    if (command == "psnr") return Psnr(argc, argv);
    std::fprintf(stderr, "usage: %s add-noise|compare|psnr ...\n", kProgram);
    // A missing or unknown command exits with 2, which sets it apart from the 1 of a command that
    // failed.
    return 2;
}
