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

int RunPng(const Options& o, const Reporter& reporter, FILE* in, const std::string& inName, OutputFile* out,
           std::string* error) {
    Image image;
    PngFacts facts;
    if (!ReadPng(in, inName, MaxFrameBytesForThisMachine(), &image, &facts, error)) {
        if (std::strstr(error->c_str(), "not a PNG file") != nullptr && !o.raw) {
            *error += " (for raw BGRA frames give --size WxH)";
        }
        return kExitDataError;
    }
    if (facts.bitDepth == 16 && reporter.note != nullptr) {
        reporter.note(reporter.context, inName + ": 16 bits per channel reduced to 8 for filtering and output");
    }
    if (!FilterImage(&image, o.lowThreshold, o.highThreshold, o.bottomUp, o.threads, error)) {
        *error = inName + ": " + *error;
        return kExitDataError;
    }
    if (!WritePng(out->file(), out->name(), image, error)) return kExitDataError;
    return kExitOk;
}

}  // namespace

int RunTool(const Options& o, const Reporter& reporter, std::string* error) {
    InputFile in;
    if (!in.Open(o.input, error)) return kExitDataError;
    if (o.raw) {
        // Refuse an impossible frame before anything is created.
        uint64_t frameBytes;
        std::string why;
        if (!FrameBytes(o.width, o.height, MaxFrameBytesForThisMachine(), &frameBytes, &why)) {
            *error = "--size " + std::to_string(o.width) + "x" + std::to_string(o.height) + ": " + why;
            return kExitUsageError;
        }
    }
    OutputFile out;
    if (!out.Open(o.output, error)) return kExitDataError;

    int status;
    if (o.raw) {
        RawStreamOptions ro;
        ro.width = o.width;
        ro.height = o.height;
        ro.lowThreshold = o.lowThreshold;
        ro.highThreshold = o.highThreshold;
        ro.bottomUp = o.bottomUp;
        ro.threads = o.threads;
        ro.maxFrameBytes = MaxFrameBytesForThisMachine();
        ro.inputName = in.name();
        ro.outputName = out.name();
        ro.progress = reporter.progress;
        ro.progressContext = reporter.context;
        RawStreamResult result;
        ProcessRawStream(in.file(), out.file(), ro, &result);
        status = result.status;
        *error = result.error;
    } else {
        status = RunPng(o, reporter, in.file(), in.name(), &out, error);
    }
    if (status != kExitOk) {
        // Say plainly that a file output received none of the run's frames.
        if (out.isAtomic() && o.raw) *error += "; nothing was written to " + out.name();
        out.Abandon();
        return status;
    }
    if (!out.Commit(error)) return kExitDataError;
    return kExitOk;
}

int ApplyCpuLevel(const Options& o, const char* envValue, std::string* error) {
    bool forced = true;
    if (o.cpuGiven) {
        forced = ForceCpuLevelByName("--cpu", CpuLevelName(o.cpu), error);
    } else if (envValue != nullptr && envValue[0] != '\0') {
        forced = ForceCpuLevelByName("NOISE_REDUCER_CPU", envValue, error);
    }
    return forced ? kExitOk : kExitUsageError;
}

}  // namespace noise_reducer::cli
