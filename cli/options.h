// SPDX-License-Identifier: GPL-2.0-or-later
// The tool's command line: what it accepts, how each value is checked, and
// the help text, all from one table of options. Parsing never prints and
// never exits; the caller decides.
#pragma once

#include <cstdint>
#include <string>

#include "cli/filter_settings.h"

namespace noise_reducer::cli {

// The filter settings (--low, --high, --config, --bottom-up, --threads) and
// what else the command line says.
struct Options {
    FilterSettings filter;
    std::string input;   // path, or "-" for standard input
    std::string output;  // path, or "-" for standard output
    bool raw = false;    // true when --size was given: raw BGRA frames instead of PNG
    uint32_t width = 0;
    uint32_t height = 0;
    bool quiet = false;
    // The CPU level named by --cpu, as given (one of this build's level
    // names); empty when --cpu was not given.
    std::string cpu;
    // --auto: the thresholds from the input's noise estimate (cli/auto_thresholds.h)
    // instead of filter.lowThreshold and filter.highThreshold; a later --low, --high,
    // --config or --noise turns it off again.
    bool autoThresholds = false;
    // --estimate: print the estimate and the thresholds --auto would take,
    // filter nothing; INPUT is the only operand.
    bool estimateOnly = false;
};

enum class ParseOutcome { kRun, kHelp, kVersion, kUsageError };

// Parses argv[1..argc-1] into *options. On kUsageError, *error holds one line
// naming the offending argument. Options may come before, between or after
// the two operands (the one, INPUT, with --estimate); "--" ends the options;
// "--name=value" and "--name value" are both accepted; of --low, --high,
// --config, --noise and --auto the last one given wins.
ParseOutcome ParseArguments(int argc, const char* const* argv, Options* options, std::string* error);

// A plain decimal from 0 to limit, nothing else: digits only, no sign, no
// spaces, not empty. The one number syntax of the tool (and of its helpers).
bool ParseWholeNumber(const char* text, uint64_t limit, uint64_t* value);

// A plain decimal 0..255, nothing else ("16"; not "+16", " 16", "0x10").
bool ParseThreshold(const char* text, uint8_t* value);

// "WxH" with W and H decimal, each 1 to 4294967295 ("1920x1080").
bool ParseSize(const char* text, uint32_t* width, uint32_t* height);

// A noise level for --noise: a plain decimal from 0 to kLargestNoiseLevel
// (64) with at most one '.' between digits ("4", "2.5"; not ".5", "4.",
// "1e1", "+4", " 4").
bool ParseNoiseLevel(const char* text, double* sigma);

// A thread count 1..1024.
bool ParseThreadCount(const char* text, unsigned* threads);

// The --help text, ending in a newline.
std::string UsageText();

// "noise-reducer 1.0.0" and the CPU levels, ending in a newline.
std::string VersionText();

}  // namespace noise_reducer::cli
