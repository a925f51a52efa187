#include "cli/tool.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/exit_status.h"
#include "cli/frame_filter.h"
#include "cli/frame_limits.h"
#include "cli/output_file.h"
#include "cli/png_io.h"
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
RawStreamOptions RawStreamOptionsFor(const Options& o, uint64_t maxFrameBytes, const InputFile& in,
                                     const OutputFile& out, const Reporter& reporter) {
    RawStreamOptions ro;
    static_cast<FilterSettings&>(ro) = o;
    ro.width = o.width;
    ro.height = o.height;
    ro.maxFrameBytes = maxFrameBytes;
    ro.inputName = in.name();
    ro.outputName = out.name();
    ro.progress = reporter.progress;
    ro.progressContext = reporter.context;
    return ro;
}

// RunRaw and RunPng commit their output only when all went well; an output
// not committed is abandoned as it goes out of scope: its temporary file is
// removed and an existing target stays as it was.
int RunRaw(const Options& o, const Reporter& reporter, const InputFile& in, uint64_t maxFrameBytes,
           std::string* error) {
    // Refuse an impossible frame before anything is created.
    uint64_t frameBytes = 0;
    if (!CheckRawFrame(o.width, o.height, maxFrameBytes, &frameBytes, error)) return kExitUsageError;
    OutputFile out;
    if (!out.Open(o.output, error)) return kExitDataError;
    RawStreamResult result;
    RunRawStream(in.file(), out.file(), RawStreamOptionsFor(o, maxFrameBytes, in, out, reporter), frameBytes, &result);
    if (result.status != kExitOk) {
        *error = result.error;
        // Say plainly that a file output received none of the run's frames.
        if (out.isAtomic()) *error += "; nothing was written to " + out.name();
        return result.status;
    }
    return out.Commit(error) ? kExitOk : kExitDataError;
}

int RunPng(const Options& o, const Reporter& reporter, const InputFile& in, uint64_t maxFrameBytes,
           std::string* error) {
    OutputFile out;
    if (!out.Open(o.output, error)) return kExitDataError;
    Image image;
    PngFacts facts;
    PngFailure failure = PngFailure::kNone;
    if (!ReadPng(in.file(), in.name(), maxFrameBytes, &image, &facts, error, &failure)) {
        if (failure == PngFailure::kNotPng) *error += " (for raw BGRA frames give --size WxH)";
        return kExitDataError;
    }
    if (facts.bitDepth == 16 && reporter.note != nullptr) {
        reporter.note(reporter.context, in.name() + ": 16 bits per channel reduced to 8 for filtering and output");
    }
    if (!FilterImage(&image, o.lowThreshold, o.highThreshold, o.bottomUp, o.threads, error)) {
        *error = in.name() + ": " + *error;
        return kExitDataError;
    }
    if (!WritePng(out.file(), out.name(), image, error)) return kExitDataError;
    return out.Commit(error) ? kExitOk : kExitDataError;
}

}  // namespace

int RunTool(const Options& o, const Reporter& reporter, std::string* error) {
    InputFile in;
    if (!in.Open(o.input, error)) return kExitDataError;
    const uint64_t maxFrameBytes = MaxFrameBytesForThisMachine();
    return o.raw ? RunRaw(o, reporter, in, maxFrameBytes, error) : RunPng(o, reporter, in, maxFrameBytes, error);
}

int ApplyCpuLevel(const Options& o, std::string* error) {
    const bool forced =
        o.cpu.empty() ? ApplyCpuLevelFromEnvironment(error) : ForceCpuLevelByName("--cpu", o.cpu.c_str(), error);
    return forced ? kExitOk : kExitUsageError;
}

}  // namespace noise_reducer::cli
