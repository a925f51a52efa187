#include "cli/options.h"

#include <cstring>

#include "core/cpu_environment.h"
#include "settings/thresholds.h"

namespace noise_reducer::cli {
namespace {

// An argument as it appears in a message: in single quotes, with control
// characters written as escapes so that the message stays on one line.
std::string Quoted(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out = "'";
    for (unsigned char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += char(c);
        }
    }
    return out + "'";
}

// Decimal digits only, at most `limit`; no sign, no spaces, no empty text.
bool ParseDecimal(const char* begin, const char* end, uint64_t limit, uint64_t* value) {
    if (begin == end) return false;
    uint64_t v = 0;
    for (const char* p = begin; p != end; ++p) {
        if (*p < '0' || *p > '9') return false;
        const unsigned digit = unsigned(*p - '0');
        if (v > (limit - digit) / 10) return false;
        v = v * 10 + digit;
    }
    *value = v;
    return true;
}

}  // namespace

bool ParseThreshold(const char* text, uint8_t* value) {
    uint64_t v;
    if (!ParseDecimal(text, text + std::strlen(text), 255, &v)) return false;
    *value = uint8_t(v);
    return true;
}

bool ParseSize(const char* text, uint32_t* width, uint32_t* height) {
    const char* x = std::strchr(text, 'x');
    if (x == nullptr) return false;
    uint64_t w, h;
    if (!ParseDecimal(text, x, 0xFFFFFFFFu, &w)) return false;
    if (!ParseDecimal(x + 1, x + 1 + std::strlen(x + 1), 0xFFFFFFFFu, &h)) return false;
    if (w == 0 || h == 0) return false;
    *width = uint32_t(w);
    *height = uint32_t(h);
    return true;
}

bool ParseThreadCount(const char* text, unsigned* threads) {
    uint64_t v;
    if (!ParseDecimal(text, text + std::strlen(text), 1024, &v) || v == 0) return false;
    *threads = unsigned(v);
    return true;
}

ParseOutcome ParseArguments(int argc, const char* const* argv, Options* options, std::string* error) {
    const char* operands[2];
    int operandCount = 0;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        const bool isOption = !optionsEnded && arg[0] == '-' && arg[1] != '\0';
        if (!isOption) {
            if (operandCount == 2) {
                *error = "unexpected extra operand " + Quoted(arg) + " (give INPUT and OUTPUT only)";
                return ParseOutcome::kUsageError;
            }
            operands[operandCount++] = arg;
            continue;
        }
        if (std::strcmp(arg, "--") == 0) {
            optionsEnded = true;
            continue;
        }
        // Split "--name=value".
        std::string name = arg;
        const char* inlineValue = nullptr;
        const char* eq = std::strchr(arg, '=');
        if (eq != nullptr && arg[1] == '-') {
            name.assign(arg, size_t(eq - arg));
            inlineValue = eq + 1;
        }
        const bool takesValue = name == "--low" || name == "--high" || name == "--config" || name == "--size" ||
                                name == "--threads" || name == "--cpu";
        const bool isFlag = name == "-h" || name == "--help" || name == "--version" || name == "--bottom-up" ||
                            name == "-q" || name == "--quiet";
        if (!takesValue && !isFlag) {
            *error = "unknown option " + Quoted(name) + " (see --help)";
            return ParseOutcome::kUsageError;
        }
        if (isFlag && inlineValue != nullptr) {
            *error = "option " + name + " takes no value";
            return ParseOutcome::kUsageError;
        }
        const char* v = inlineValue;
        if (takesValue && v == nullptr) {
            if (i + 1 >= argc) {
                *error = "option " + name + " needs a value";
                return ParseOutcome::kUsageError;
            }
            v = argv[++i];
        }
        const char* problem = nullptr;
        std::string choices;
        if (name == "-h" || name == "--help") {
            return ParseOutcome::kHelp;
        } else if (name == "--version") {
            return ParseOutcome::kVersion;
        } else if (name == "--bottom-up") {
            options->bottomUp = true;
        } else if (name == "-q" || name == "--quiet") {
            options->quiet = true;
        } else if (name == "--low" || name == "--high") {
            uint8_t t;
            if (ParseThreshold(v, &t)) {
                (name == "--low" ? options->lowThreshold : options->highThreshold) = t;
            } else {
                problem = "expected a whole number from 0 to 255";
            }
        } else if (name == "--config") {
            if (!ParseConfigText(v, &options->lowThreshold, &options->highThreshold)) {
                problem = "expected \"Config(LOW, HIGH)\" with two 32-bit integers";
            }
        } else if (name == "--size") {
            if (ParseSize(v, &options->width, &options->height)) {
                options->raw = true;
            } else {
                problem = "expected WIDTHxHEIGHT, each from 1 to 4294967295, e.g. 1920x1080";
            }
        } else if (name == "--threads") {
            if (!ParseThreadCount(v, &options->threads)) problem = "expected a whole number from 1 to 1024";
        } else if (name == "--cpu") {
            if (ParseCpuLevel(v, &options->cpu)) {
                options->cpuGiven = true;
            } else {
                choices = "expected " + CpuLevelChoices();
                problem = choices.c_str();
            }
        }
        if (problem != nullptr) {
            *error = "invalid value " + Quoted(v) + " for " + name + ": " + problem;
            return ParseOutcome::kUsageError;
        }
    }
    if (operandCount < 2) {
        *error = operandCount == 0 ? "missing INPUT and OUTPUT (see --help)" : "missing OUTPUT (see --help)";
        return ParseOutcome::kUsageError;
    }
    options->input = operands[0];
    options->output = operands[1];
    return ParseOutcome::kRun;
}

std::string UsageText() {
    return std::string(
               "usage: noise-reducer [options] INPUT OUTPUT\n"
               "\n"
               "Reduces noise in a PNG picture, or in a stream of raw 32-bit BGRA frames\n"
               "with --size. INPUT and OUTPUT are file names; '-' is standard input or\n"
               "standard output. A file OUTPUT is replaced only when the run succeeds.\n"
               "\n"
               "options:\n"
               "  --size WxH         raw frames of W x H pixels, 4 bytes each (blue, green,\n"
               "                     red, alpha), top row first, no row padding; without\n"
               "                     it INPUT is a PNG file and OUTPUT is written as PNG\n"
               "  --low N            contrast below N: the pixel is smoothed (0-255, default 16)\n"
               "  --high N           contrast from N up: the pixel is kept (0-255, default 32)\n"
               "  --config TEXT      both thresholds as the plug-in writes them into host\n"
               "                     scripts, e.g. \"Config(16, 32)\"; each number keeps its\n"
               "                     low 8 bits\n"
               "  --bottom-up        filter as if the last row were the first, like a host\n"
               "                     that keeps frames bottom-up in memory\n"
               "  --threads N        worker threads (default: one per core); the output is\n"
               "                     the same for every N\n"
               "  --cpu LEVEL        kernel to use: ") +
           CpuLevelChoices() + "\n" +
           "                     (default: the best this CPU has; the NOISE_REDUCER_CPU\n"
           "                     variable does the same)\n"
           "  -q, --quiet        print nothing but errors\n"
           "  -h, --help         print this help\n"
           "      --version      print the version\n"
           "\n"
           "Of --low, --high and --config the last one given wins. Alpha is kept as\n"
           "it is in the input. 16-bit PNGs are reduced to 8 bits per channel.\n"
           "\n"
           "exit status: 0 success, 1 bad input data or I/O error, 2 bad command line\n"
           "\n"
           "examples:\n"
           "  noise-reducer photo.png photo-clean.png\n"
           "  ffmpeg -i in.mp4 -f rawvideo -pix_fmt bgra - |\n"
           "    noise-reducer --size 1920x1080 - - |\n"
           "    ffmpeg -f rawvideo -pix_fmt bgra -s 1920x1080 -r 25 -i - out.mp4\n";
}

std::string VersionText() {
    std::string text = "noise-reducer " NOISE_REDUCER_VERSION "\n";
    text += std::string("kernel: ") + CpuLevelName(ActiveCpuLevel()) +
            " (best on this CPU: " + CpuLevelName(DetectedCpuLevel()) + ")\n";
    return text;
}

}  // namespace noise_reducer::cli
