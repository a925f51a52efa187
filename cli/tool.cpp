// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/tool.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "cli/auto_thresholds.h"
#include "cli/exit_status.h"
#include "cli/filter_settings.h"
#include "cli/frame_filter.h"
#include "cli/frame_limits.h"
#include "cli/image.h"
#include "cli/output_file.h"
#include "cli/png_io.h"
#include "cli/posix_io.h"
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
        file_ = std::fopen(path.c_str(), "rb");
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

// The first frames of a raw stream, as --auto and --estimate measure them.
// A regular file is read at its offset with pread(2) and left as it was, so
// that the stream reads it whole again (in parallel, as usual); anything
// else is read once, and the frames become the stream's lead-in.
struct FirstFrames {
    std::vector<uint8_t> bytes;
    unsigned count = 0;  // whole frames in bytes
    bool leadIn = false;
    FrameRead end = FrameRead::kFrame;  // how reading stopped, if it stopped among them
    size_t got = 0;
    int systemError = 0;
};

bool ReadFirstFrames(const InputFile& in, uint64_t frameBytes, FirstFrames* first, std::string* error) {
    const unsigned wanted = AutoFrameCount(frameBytes);
    try {
        first->bytes.resize(size_t(frameBytes) * wanted);
    } catch (const std::bad_alloc&) {
        *error = in.name() + ": " + FramesOutOfMemoryText();
        return false;
    }
    struct stat st;
    const int fd = fileno(in.file());
    const off_t offset = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? lseek(fd, 0, SEEK_CUR) : off_t(-1);
    first->leadIn = offset < 0;
    while (first->count < wanted) {
        uint8_t* frame = first->bytes.data() + size_t(frameBytes) * first->count;
        first->end = first->leadIn
                         ? ReadRawFrame(in.file(), frame, size_t(frameBytes), &first->got, &first->systemError)
                         : ReadRawFrameAt(fd, uint64_t(offset) + frameBytes * first->count, frame, size_t(frameBytes),
                                          &first->got, &first->systemError);
        if (first->end != FrameRead::kFrame) break;
        ++first->count;
    }
    return true;
}

// --estimate with no whole frame to measure: why, as the stream would say it.
std::string NoFrameText(const std::string& inputName, const FirstFrames& first, uint64_t frameBytes) {
    if (first.end == FrameRead::kTruncated) return TruncationText(inputName, 0, first.got, frameBytes);
    if (first.end == FrameRead::kError) return ReadErrorText(inputName, 0, first.systemError);
    return inputName + ": no frame to measure (the input is empty)";
}

void ReportEstimate(const Reporter& reporter, const AutoThresholds& a) {
    if (reporter.estimate != nullptr) {
        reporter.estimate(reporter.context, AutoThresholdsLine(a) + "\n" + EstimateDetailsLine(a) + "\n");
    }
}

void ReportThresholds(const Reporter& reporter, const AutoThresholds& a) {
    if (reporter.thresholds != nullptr) reporter.thresholds(reporter.context, AutoThresholdsLine(a));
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
    AutoThresholds found;
    if (options.autoThresholds || options.estimateOnly) {
        if (!ReadFirstFrames(in, frameBytes, &first, error)) return kExitDataError;
        if (first.count > 0) found = MeasureFrames(first.bytes.data(), first.count, options.width, options.height);
        if (options.estimateOnly) {
            if (first.count == 0) {
                *error = NoFrameText(in.name(), first, frameBytes);
                return kExitDataError;
            }
            ReportEstimate(reporter, found);
            // A stream cut among the frames measured (a wrong --size, most
            // often) fails as a run on it would, after the estimate.
            if (first.end == FrameRead::kTruncated) {
                *error = TruncationText(in.name(), first.count, first.got, frameBytes, "measured");
                return kExitDataError;
            }
            if (first.end == FrameRead::kError) {
                *error = ReadErrorText(in.name(), first.count, first.systemError);
                return kExitDataError;
            }
            return kExitOk;
        }
        // A stream without a whole frame filters nothing and says why below.
        if (first.count > 0) ReportThresholds(reporter, found);
    }
    OutputFile out;
    if (!out.Open(options.output, error)) return kExitDataError;
    EnlargePipe(fileno(out.file()), frameBytes);
    RawStreamOptions stream = RawStreamOptionsFor(options, maxFrameBytes, in, out, reporter);
    if (options.autoThresholds) {
        stream.filter.lowThreshold = found.pair.low;
        stream.filter.highThreshold = found.pair.high;
        if (first.leadIn) {
            stream.leadIn = first.bytes.data();
            stream.leadInFrames = first.count;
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
