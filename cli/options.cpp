// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/options.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "cli/filter_settings.h"
#include "core/cpu_environment.h"
#include "core/cpu_level.h"
#include "settings/noise_rule.h"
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
        if (digit > limit || v > (limit - digit) / 10) return false;
        v = v * 10 + digit;
    }
    *value = v;
    return true;
}

}  // namespace

bool ParseWholeNumber(const char* text, uint64_t limit, uint64_t* value) {
    return ParseDecimal(text, text + std::strlen(text), limit, value);
}

bool ParseThreshold(const char* text, uint8_t* value) {
    uint64_t v;
    if (!ParseWholeNumber(text, 255, &v)) return false;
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

bool ParseNoiseLevel(const char* text, double* sigma) {
    const char* dot = std::strchr(text, '.');
    const char* end = text + std::strlen(text);
    uint64_t whole = 0, fraction = 0;
    if (!ParseDecimal(text, dot != nullptr ? dot : end, 64, &whole)) return false;
    double value = double(whole);
    if (dot != nullptr) {
        // Up to 9 decimals are read, which is more than any level needs.
        if (end - (dot + 1) > 9 || !ParseDecimal(dot + 1, end, 999999999, &fraction)) return false;
        value += double(fraction) / std::pow(10.0, double(end - (dot + 1)));
    }
    if (value > kLargestNoiseLevel) return false;
    *sigma = value;
    return true;
}

bool ParseThreadCount(const char* text, unsigned* threads) {
    uint64_t v;
    if (!ParseWholeNumber(text, 1024, &v) || v == 0) return false;
    *threads = unsigned(v);
    return true;
}

namespace {

// What an option does with its value (nullptr for a flag): kRun when taken,
// kHelp or kVersion to end parsing there, kUsageError with *problem saying
// what was expected when the value is refused.
using OptionHandler = ParseOutcome (*)(const char* value, Options* options, std::string* problem);

// One option of the command line: the parser and --help both read it.
struct OptionRow {
    const char* name;       // "--low"
    const char* shortName;  // "-q", or nullptr
    const char* value;      // the value's name in --help ("N"), or nullptr for a flag
    OptionHandler handler;
    std::string help;  // its lines in --help, each short enough to fit beside the names
};

constexpr char kThresholdProblem[] = "expected a whole number from 0 to 255";

ParseOutcome OnSize(const char* value, Options* options, std::string* problem) {
    if (!ParseSize(value, &options->width, &options->height)) {
        *problem = "expected WIDTHxHEIGHT, each from 1 to 4294967295, e.g. 1920x1080";
        return ParseOutcome::kUsageError;
    }
    options->raw = true;
    return ParseOutcome::kRun;
}

// Each of --low, --high, --config and --noise sets thresholds and so ends an
// earlier --auto.
ParseOutcome OnLow(const char* value, Options* options, std::string* problem) {
    if (!ParseThreshold(value, &options->filter.lowThreshold)) {
        *problem = kThresholdProblem;
        return ParseOutcome::kUsageError;
    }
    options->autoThresholds = false;
    return ParseOutcome::kRun;
}

ParseOutcome OnHigh(const char* value, Options* options, std::string* problem) {
    if (!ParseThreshold(value, &options->filter.highThreshold)) {
        *problem = kThresholdProblem;
        return ParseOutcome::kUsageError;
    }
    options->autoThresholds = false;
    return ParseOutcome::kRun;
}

ParseOutcome OnConfig(const char* value, Options* options, std::string* problem) {
    if (!ParseConfigText(value, &options->filter.lowThreshold, &options->filter.highThreshold)) {
        *problem = "expected \"Config(LOW, HIGH)\" with two 32-bit integers";
        return ParseOutcome::kUsageError;
    }
    options->autoThresholds = false;
    return ParseOutcome::kRun;
}

ParseOutcome OnNoise(const char* value, Options* options, std::string* problem) {
    double sigma;
    if (!ParseNoiseLevel(value, &sigma)) {
        *problem = "expected a decimal from 0 to 64, e.g. 4 or 2.5";
        return ParseOutcome::kUsageError;
    }
    const ThresholdPair pair = ThresholdsForNoise(sigma);
    options->filter.lowThreshold = pair.low;
    options->filter.highThreshold = pair.high;
    options->autoThresholds = false;
    return ParseOutcome::kRun;
}

ParseOutcome OnAuto(const char*, Options* options, std::string*) {
    options->autoThresholds = true;
    return ParseOutcome::kRun;
}

ParseOutcome OnEstimate(const char*, Options* options, std::string*) {
    options->estimateOnly = true;
    return ParseOutcome::kRun;
}

ParseOutcome OnBottomUp(const char*, Options* options, std::string*) {
    options->filter.bottomUp = true;
    return ParseOutcome::kRun;
}

ParseOutcome OnThreads(const char* value, Options* options, std::string* problem) {
    if (ParseThreadCount(value, &options->filter.threads)) return ParseOutcome::kRun;
    *problem = "expected a whole number from 1 to 1024";
    return ParseOutcome::kUsageError;
}

// The name is kept as given and forced once, by ApplyCpuLevel (cli/tool.h),
// after the whole command line is read: a level this CPU lacks is refused
// there, a name that is no level of this build here, as a bad value.
ParseOutcome OnCpu(const char* value, Options* options, std::string* problem) {
    CpuLevel level;
    if (!ParseCpuLevel(value, &level)) {
        *problem = "expected " + CpuLevelChoices();
        return ParseOutcome::kUsageError;
    }
    options->cpu = value;
    return ParseOutcome::kRun;
}

ParseOutcome OnQuiet(const char*, Options* options, std::string*) {
    options->quiet = true;
    return ParseOutcome::kRun;
}

ParseOutcome OnHelp(const char*, Options*, std::string*) { return ParseOutcome::kHelp; }

ParseOutcome OnVersion(const char*, Options*, std::string*) { return ParseOutcome::kVersion; }

// "low L, high H" for this noise level.
std::string NoiseExample(double sigma) {
    const ThresholdPair pair = ThresholdsForNoise(sigma);
    return "low " + std::to_string(pair.low) + ", high " + std::to_string(pair.high);
}

// Every option, in --help order: a new option is a row here, its handler
// above and its field in Options.
const std::vector<OptionRow>& OptionTable() {
    static const std::vector<OptionRow> table = {
        {"--size", nullptr, "WxH", OnSize,
         "raw frames of W x H pixels, 4 bytes each (blue, green,\n"
         "red, alpha), top row first, no row padding; without\n"
         "it INPUT is a PNG file and OUTPUT is written as PNG"},
        {"--low", nullptr, "N", OnLow, "contrast below N: the pixel is smoothed (0-255, default 16)"},
        {"--high", nullptr, "N", OnHigh, "contrast from N up: the pixel is kept (0-255, default 32)"},
        {"--config", nullptr, "TEXT", OnConfig,
         "both thresholds as the VirtualDub module's script\n"
         "text Config(L, H), e.g. \"Config(16, 32)\"; each number\n"
         "keeps its low 8 bits"},
        {"--noise", nullptr, "SIGMA", OnNoise,
         "the thresholds for noise of this standard deviation\n"
         "(0-64, on the 0-255 scale of a channel; e.g. 4 gives\n" +
             NoiseExample(4.0) + ")"},
        {"--auto", nullptr, nullptr, OnAuto,
         "the thresholds from the noise the input shows: a\n"
         "PNG's own, a raw stream's first frames' (then fixed);\n"
         "says what it found on stderr"},
        {"--estimate", nullptr, nullptr, OnEstimate,
         "print the input's noise and the thresholds --auto\n"
         "would take, what of the noise is the same in R, G\n"
         "and B, and when the picture gave little to go on;\n"
         "filter nothing (give INPUT only)"},
        {"--bottom-up", nullptr, nullptr, OnBottomUp,
         "filter as if the last row were the first, like a host\n"
         "that keeps frames bottom-up in memory"},
        {"--threads", nullptr, "N", OnThreads,
         "worker threads, 1-1024 (default: one per CPU the\n"
         "tool may use, at most " +
             std::to_string(kMaxDefaultThreads) +
             ");\n"
             "the output is the same for every N"},
        {"--cpu", nullptr, "LEVEL", OnCpu,
         "kernel to use: " + CpuLevelChoices() +
             "\n"
             "(default: the best this CPU has; the NOISE_REDUCER_CPU\n"
             "variable does the same)"},
        {"--quiet", "-q", nullptr, OnQuiet, "print nothing but errors"},
        {"--help", "-h", nullptr, OnHelp, "print this help"},
        {"--version", nullptr, nullptr, OnVersion, "print the version"},
    };
    return table;
}

const OptionRow* FindOption(const std::string& name) {
    for (const OptionRow& option : OptionTable()) {
        if (name == option.name || (option.shortName != nullptr && name == option.shortName)) return &option;
    }
    return nullptr;
}

// Where the help texts of the options start.
constexpr size_t kHelpColumn = 21;

// The option at argv[*i] ("--name", "--name=value" or "--name value", which
// takes argv[*i + 1] too: *i is left at the last word taken) through its
// handler.
ParseOutcome ParseOption(int argc, const char* const* argv, int* i, Options* options, std::string* error) {
    const char* arg = argv[*i];
    // Split "--name=value".
    std::string name = arg;
    const char* value = nullptr;
    const char* eq = std::strchr(arg, '=');
    if (eq != nullptr && arg[1] == '-') {
        name.assign(arg, size_t(eq - arg));
        value = eq + 1;
    }
    const OptionRow* option = FindOption(name);
    if (option == nullptr) {
        *error = "unknown option " + Quoted(name) + " (see --help)";
        return ParseOutcome::kUsageError;
    }
    if (option->value == nullptr && value != nullptr) {
        *error = "option " + name + " takes no value";
        return ParseOutcome::kUsageError;
    }
    if (option->value != nullptr && value == nullptr) {
        if (*i + 1 >= argc) {
            *error = "option " + name + " needs a value";
            return ParseOutcome::kUsageError;
        }
        value = argv[++*i];
    }
    std::string problem;
    const ParseOutcome outcome = option->handler(value, options, &problem);
    if (outcome == ParseOutcome::kUsageError)
        *error = "invalid value " + Quoted(value) + " for " + name + ": " + problem;
    return outcome;
}

// The operands into *options once every option is read: INPUT and OUTPUT,
// or INPUT alone with --estimate; an empty name is no file, refused here,
// before anything is read.
ParseOutcome TakeOperands(const char* const* operands, int operandCount, Options* options, std::string* error) {
    for (int i = 0; i < operandCount; ++i) {
        if (operands[i][0] == '\0') {
            *error = std::string("empty ") + (i == 0 ? "INPUT" : "OUTPUT") +
                     " operand (give a file name, or - for standard " + (i == 0 ? "input)" : "output)");
            return ParseOutcome::kUsageError;
        }
    }
    if (options->estimateOnly) {
        if (operandCount != 1) {
            *error = operandCount == 0 ? "missing INPUT (see --help)"
                                       : "unexpected operand " + Quoted(operands[1]) + " (--estimate takes INPUT only)";
            return ParseOutcome::kUsageError;
        }
        options->input = operands[0];
        return ParseOutcome::kRun;
    }
    if (operandCount < 2) {
        *error = operandCount == 0 ? "missing INPUT and OUTPUT (see --help)" : "missing OUTPUT (see --help)";
        return ParseOutcome::kUsageError;
    }
    options->input = operands[0];
    options->output = operands[1];
    return ParseOutcome::kRun;
}

}  // namespace

ParseOutcome ParseArguments(int argc, const char* const* argv, Options* options, std::string* error) {
    const char* operands[2];
    int operandCount = 0;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (optionsEnded || arg[0] != '-' || arg[1] == '\0') {
            if (operandCount == 2) {
                *error = "unexpected extra operand " + Quoted(arg) + " (give INPUT and OUTPUT only)";
                return ParseOutcome::kUsageError;
            }
            operands[operandCount++] = arg;
        } else if (std::strcmp(arg, "--") == 0) {
            optionsEnded = true;
        } else {
            const ParseOutcome outcome = ParseOption(argc, argv, &i, options, error);
            if (outcome != ParseOutcome::kRun) return outcome;
        }
    }
    return TakeOperands(operands, operandCount, options, error);
}

std::string UsageText() {
    std::string text =
        "usage: noise-reducer [options] INPUT OUTPUT\n"
        "       noise-reducer --estimate [--size WxH] INPUT\n"
        "\n"
        "Reduces noise in a PNG picture, or in a stream of raw 32-bit BGRA frames\n"
        "with --size. INPUT and OUTPUT are file names; '-' is standard input or\n"
        "standard output. A file OUTPUT is replaced only when the run succeeds.\n"
        "\n"
        "options:\n";
    // "  --name VALUE" or "  -n, --name", then the help lines, the first
    // beside the name; a long name after one with a short form lines up
    // with the long names beside it.
    const OptionRow* previous = nullptr;
    for (const OptionRow& option : OptionTable()) {
        std::string line = "  ";
        if (option.shortName != nullptr) {
            line += std::string(option.shortName) + ", ";
        } else if (previous != nullptr && previous->shortName != nullptr) {
            line += "    ";
        }
        line += option.name;
        if (option.value != nullptr) line += std::string(" ") + option.value;
        line.append(line.size() < kHelpColumn ? kHelpColumn - line.size() : 1, ' ');
        for (size_t start = 0; start <= option.help.size();) {
            const size_t end = std::min(option.help.find('\n', start), option.help.size());
            if (start > 0) line.append(kHelpColumn, ' ');
            line.append(option.help, start, end - start);
            line += '\n';
            start = end + 1;
        }
        text += line;
        previous = &option;
    }
    return text +
           "\n"
           "Of --low, --high, --config, --noise and --auto the last one given wins.\n"
           "Alpha is kept as it is in the input. 16-bit PNGs are reduced to 8 bits\n"
           "per channel.\n"
           "\n"
           "--auto and --estimate on a raw stream measure its first 3 frames (1 when\n"
           "frames are over 128 MiB) and take the median; the thresholds then stay\n"
           "for the whole stream. The estimate reads white noise, grain, video noise\n"
           "and a camera's noise; noise after compression (H.264 at usual rates)\n"
           "reads low (as none once cropped or scaled), and a camera's noise on a\n"
           "detailed photograph too: where --estimate says so, give --noise by eye.\n"
           "\n"
           "exit status: 0 success, 1 bad input data or I/O error, 2 bad command line\n"
           "\n"
           "examples:\n"
           "  noise-reducer photo.png photo-clean.png\n"
           "  noise-reducer --auto photo.png photo-clean.png\n"
           "  ffmpeg -i in.mp4 -f rawvideo -pix_fmt bgra - |\n"
           "    noise-reducer --size 1920x1080 - - |\n"
           "    ffmpeg -f rawvideo -pix_fmt bgra -s 1920x1080 -r 25 -i - \\\n"
           "      -pix_fmt yuv420p out.mp4\n"
           "  (1920x1080 and -r 25 must be in.mp4's own size and frame rate:\n"
           "  ffprobe in.mp4 shows them)\n";
}

std::string VersionText() {
    std::string text = "noise-reducer " NOISE_REDUCER_VERSION "\n";
    text += std::string("kernel: ") + CpuLevelName(ActiveCpuLevel()) +
            " (best on this CPU: " + CpuLevelName(DetectedCpuLevel()) + ")\n";
    return text;
}

}  // namespace noise_reducer::cli
