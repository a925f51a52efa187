// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/tool.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cli/auto_thresholds.h"
#include "cli/exit_status.h"
#include "cli/filter_settings.h"
#include "cli/first_frames.h"
#include "cli/frame_filter.h"
#include "cli/frame_limits.h"
#include "cli/image.h"
#include "cli/output_file.h"
#include "cli/platform_io.h"
#include "cli/png_io.h"
#include "cli/raw_run.h"
#include "cli/raw_stream.h"
#include "core/cpu_environment.h"

namespace noise_reducer::cli {
namespace {

// The open input: standard input or a file, closed when done.
class InputFile {
public:
    ~InputFile() {
        if (file_ != nullptr && file_ != stdin) std::fclose(file_);
    }
    bool Open(const std::string& path, std::string* error) {
        if (path == "-") {
            file_ = stdin;
            name_ = "stdin";
            return true;
        }
        name_ = path;
        file_ = OpenFile(path, "rb");
        if (file_ == nullptr) {
            *error = path + ": cannot open: " + std::strerror(errno);
            return false;
        }
        return true;
    }
    FILE* file() const { return file_; }
    const std::string& name() const { return name_; }

private:
    FILE* file_ = nullptr;
    std::string name_;
};

// The raw stream's options: the command line's filter settings as they are,
// its frame size, and the open files.
RawStreamOptions RawStreamOptionsFor(const Options& options, uint64_t maxFrameBytes, const InputFile& in,
                                     const OutputFile& out, const Reporter& reporter) {
    RawStreamOptions stream;
    stream.filter = options.filter;
    stream.width = options.width;
    stream.height = options.height;
    stream.maxFrameBytes = maxFrameBytes;
    stream.inputName = in.name();
    stream.outputName = out.name();
    stream.progress = reporter.progress;
    stream.progressContext = reporter.context;
    return stream;
}

void ReportEstimate(const Reporter& reporter, const AutoThresholds& a) {
    if (reporter.estimate != nullptr) {
        reporter.estimate(reporter.context, AutoThresholdsLine(a) + "\n" + EstimateDetailsLine(a) + "\n");
    }
}

void ReportThresholds(const Reporter& reporter, const AutoThresholds& a) {
    if (reporter.thresholds != nullptr) reporter.thresholds(reporter.context, AutoThresholdsLine(a));
}

// --estimate on a raw stream: the estimate of its first frames, or why there
// is none, as a run on the stream would say it; a stream cut among them
// fails after the estimate (a wrong --size, most often).
int EstimateRaw(const std::string& inputName, const FirstFrames& first, uint64_t frameBytes, const Reporter& reporter,
                std::string* error) {
    const uint64_t count = first.count;
    if (count > 0) ReportEstimate(reporter, first.found);
    if (first.end == FrameRead::kTruncated) {
        *error = TruncationText(inputName, count, first.got, frameBytes, "measured");
    } else if (first.end == FrameRead::kError) {
        *error = ReadErrorText(inputName, count, first.systemError);
    } else if (count == 0) {
        *error = inputName + ": no frame to measure (the input is empty)";
    } else {
        return kExitOk;
    }
    return kExitDataError;
}

// RunRaw and RunPng commit their output only when all went well; an output
// not committed is abandoned as it goes out of scope: its temporary file is
// removed and an existing target stays as it was.
int RunRaw(const Options& options, const Reporter& reporter, const InputFile& in, uint64_t maxFrameBytes,
           std::string* error) {
    // Refuse an impossible frame before anything is created.
    uint64_t frameBytes = 0;
    if (!CheckRawFrame(options.width, options.height, maxFrameBytes, &frameBytes, error)) return kExitUsageError;
    EnlargePipe(fileno(in.file()), frameBytes);
    FirstFrames first;
    if (options.autoThresholds || options.estimateOnly) {
        if (!ReadFirstFrames(in.file(), in.name(), options.width, options.height, frameBytes,
                             ThreadCount(options.filter), &first, error)) {
            return kExitDataError;
        }
        if (options.estimateOnly) return EstimateRaw(in.name(), first, frameBytes, reporter, error);
        // A stream without a whole frame filters nothing and says why below.
        if (first.count > 0) ReportThresholds(reporter, first.found);
    }
    OutputFile out;
    if (!out.Open(options.output, error)) return kExitDataError;
    EnlargePipe(fileno(out.file()), frameBytes);
    RawStreamOptions stream = RawStreamOptionsFor(options, maxFrameBytes, in, out, reporter);
    if (options.autoThresholds) {
        stream.filter.lowThreshold = first.found.pair.low;
        stream.filter.highThreshold = first.found.pair.high;
        if (first.taken) {
            // The frames measured were read from the input: the stream
            // starts with them.
            stream.leadIn = first.frames.data();
            stream.leadInFrames = first.frames.size();
            stream.leadInEnd = first.end;
            stream.leadInGot = first.got;
            stream.leadInError = first.systemError;
        }
    }
    RawStreamResult result;
    RunRawStream(in.file(), out.file(), stream, frameBytes, &result);
    if (result.status != kExitOk) {
        *error = result.error;
        // Say plainly that a file output received none of the run's frames.
        if (out.isAtomic()) *error += "; nothing was written to " + out.name();
        return result.status;
    }
    return out.Commit(error) ? kExitOk : kExitDataError;
}

int RunPng(const Options& options, const Reporter& reporter, const InputFile& in, uint64_t maxFrameBytes,
           std::string* error) {
    OutputFile out;
    if (!options.estimateOnly && !out.Open(options.output, error)) return kExitDataError;
    Image image;
    PngFacts facts;
    PngFailure failure = PngFailure::kNone;
    if (!ReadPng(in.file(), in.name(), maxFrameBytes, &image, &facts, error, &failure)) {
        if (failure == PngFailure::kNotPng) *error += " (for raw BGRA frames give --size WxH)";
        return kExitDataError;
    }
    if (facts.bitDepth == 16 && reporter.note != nullptr && !options.estimateOnly) {
        reporter.note(reporter.context, in.name() + ": 16 bits per channel reduced to 8 for filtering and output");
    }
    if (!facts.iccLeftOut.empty() && reporter.note != nullptr && !options.estimateOnly) {
        reporter.note(reporter.context, in.name() + ": its ICC profile is left out of the output: " + facts.iccLeftOut);
    }
    uint8_t low = options.filter.lowThreshold, high = options.filter.highThreshold;
    if (options.autoThresholds || options.estimateOnly) {
        const AutoThresholds found = MeasureFrames(image.pixels.data(), 1, image.width, image.height);
        if (options.estimateOnly) {
            ReportEstimate(reporter, found);
            return kExitOk;
        }
        ReportThresholds(reporter, found);
        low = found.pair.low;
        high = found.pair.high;
    }
    if (!FilterImage(&image, low, high, options.filter.bottomUp, ThreadCount(options.filter), error)) {
        *error = in.name() + ": " + *error;
        return kExitDataError;
    }
    if (!WritePng(out.file(), out.name(), image, error)) return kExitDataError;
    return out.Commit(error) ? kExitOk : kExitDataError;
}

}  // namespace

int RunTool(const Options& options, const Reporter& reporter, std::string* error) {
    InputFile in;
    if (!in.Open(options.input, error)) return kExitDataError;
    if (!options.estimateOnly && options.output == "-" && InputIsOutput(in.file(), stdout)) {
        *error = in.name() + ": input file is output file";
        return kExitDataError;
    }
    const uint64_t maxFrameBytes = MaxFrameBytesForThisMachine();
    return options.raw ? RunRaw(options, reporter, in, maxFrameBytes, error)
                       : RunPng(options, reporter, in, maxFrameBytes, error);
}

int ApplyCpuLevel(const Options& options, std::string* error) {
    const bool forced = options.cpu.empty() ? ApplyCpuLevelFromEnvironment(error)
                                            : ForceCpuLevelByName("--cpu", options.cpu.c_str(), error);
    return forced ? kExitOk : kExitUsageError;
}

}  // namespace noise_reducer::cli
