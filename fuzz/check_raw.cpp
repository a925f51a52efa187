// SPDX-License-Identifier: GPL-2.0-or-later
// The tool's raw stream path under fuzzing. Input layout:
//   byte 0: width - 1 (1 to 64)      byte 1: height - 1 (1 to 16)
//   byte 2: threads - 1 (low 2 bits), bottom-up (bit 4), bit 5: a frame cap
//           one byte below the frame, which must refuse the stream, and
//           bit 6: streams on file descriptors (memory files) instead of
//           memory streams without one, for the tool's read(2) path
//   bytes 3 and 4: lowThreshold, highThreshold
//   the rest: the stream
// Every complete frame must come out, in order, exactly as the portable core
// filters it on its own (rows flipped for bottom-up, alpha the input's); a
// stream that ends inside a frame fails with status 1 and one line, after
// all the frames before it were written.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/exit_status.h"
#include "cli/raw_run.h"
#include "cli/raw_stream.h"
#include "core/noise_reducer.h"
#include "fuzz/checks.h"
#include "tools/frame_reference.h"

using namespace noise_reducer;

namespace fuzzcheck {
namespace {

// A file with no name: in memory where the system has that (Linux), else a
// temporary file removed at once.
int AnonymousFile(const char* name) {
#if defined(__linux__)
    return memfd_create(name, 0);
#else
    const char* dir = std::getenv("TMPDIR");
    std::string path = std::string(dir != nullptr && *dir ? dir : "/tmp") + "/" + name + ".XXXXXX";
    const int fd = mkstemp(&path[0]);
    if (fd >= 0) unlink(path.c_str());
    return fd;
#endif
}

}  // namespace

std::string CheckRaw(const uint8_t* data, size_t size) {
    uint8_t header[5] = {0, 0, 0, 0, 0};
    std::memcpy(header, data, size < 5 ? size : 5);
    const size_t skip = size < 5 ? size : 5;
    const uint8_t* stream = data + skip;
    const size_t streamBytes = size - skip;

    cli::RawStreamOptions options;
    options.width = 1 + header[0] % 64;
    options.height = 1 + header[1] % 16;
    options.filter.threads = 1 + (header[2] & 3);
    options.filter.bottomUp = (header[2] & 0x10) != 0;
    const bool capBelowFrame = (header[2] & 0x20) != 0;
    options.filter.lowThreshold = header[3];
    options.filter.highThreshold = header[4];
    options.inputName = "fuzz-in";
    options.outputName = "fuzz-out";
    const size_t frameBytes = 4 * size_t(options.width) * options.height;
    if (capBelowFrame) options.maxFrameBytes = frameBytes - 1;
    const std::string what = std::to_string(options.width) + "x" + std::to_string(options.height) + ", " +
                             std::to_string(options.filter.threads) + " threads, " + std::to_string(streamBytes) +
                             " bytes: ";

    std::vector<uint8_t> written;
    cli::RawStreamResult result;
    if ((header[2] & 0x40) != 0) {
        const int inFd = AnonymousFile("fuzz-in"), outFd = AnonymousFile("fuzz-out");
        FILE* in = nullptr;
        FILE* out = nullptr;
        if (inFd >= 0 && outFd >= 0 && write(inFd, stream, streamBytes) == ssize_t(streamBytes) &&
            lseek(inFd, 0, SEEK_SET) == 0) {
            in = fdopen(dup(inFd), "rb");
            out = fdopen(dup(outFd), "wb");
        }
        if (in != nullptr && out != nullptr) {
            cli::ProcessRawStream(in, out, options, &result);
        }
        if (in) std::fclose(in);
        if (out) std::fclose(out);
        const off_t end = outFd >= 0 ? lseek(outFd, 0, SEEK_END) : -1;
        bool read = end >= 0 && in != nullptr && out != nullptr;
        if (read) {
            written.resize(size_t(end));
            read = pread(outFd, written.data(), written.size(), 0) == ssize_t(end);
        }
        if (inFd >= 0) close(inFd);
        if (outFd >= 0) close(outFd);
        if (!read) return std::string();  // the harness's own trouble, not the tool's
    } else {
        // fmemopen wants at least one byte; an empty stream is /dev/null.
        std::vector<uint8_t> streamCopy(stream, stream + streamBytes);
        FILE* in = streamBytes > 0 ? fmemopen(streamCopy.data(), streamBytes, "rb") : std::fopen("/dev/null", "rb");
        char* outBytes = nullptr;
        size_t outSize = 0;
        FILE* out = open_memstream(&outBytes, &outSize);
        if (in == nullptr || out == nullptr) {
            if (in) std::fclose(in);
            if (out) std::fclose(out);
            std::free(outBytes);
            return std::string();  // the harness's own trouble, not the tool's
        }
        cli::ProcessRawStream(in, out, options, &result);
        std::fclose(in);
        std::fclose(out);
        written.assign(outBytes, outBytes + outSize);
        std::free(outBytes);
    }

    if (result.status != 0 && (result.error.empty() || result.error.find('\n') != std::string::npos)) {
        return what + "status " + std::to_string(result.status) + " without one line: '" + result.error + "'";
    }
    if (capBelowFrame) {
        if (result.status != cli::kExitUsageError)
            return what + "a frame over the cap gave status " + std::to_string(result.status);
        if (!written.empty() || result.framesWritten != 0) return what + "a refused stream wrote output";
        return std::string();
    }
    const size_t complete = streamBytes / frameBytes;
    const bool truncated = streamBytes % frameBytes != 0;
    const int wantStatus = truncated ? cli::kExitDataError : cli::kExitOk;
    if (result.status != wantStatus) {
        return what + "status " + std::to_string(result.status) + " (" + result.error + "), expected " +
               std::to_string(wantStatus);
    }
    if (result.framesWritten != complete) {
        return what + std::to_string(result.framesWritten) + " frames reported, expected " + std::to_string(complete);
    }
    if (written.size() != complete * frameBytes) {
        return what + std::to_string(written.size()) + " bytes written, expected " +
               std::to_string(complete * frameBytes);
    }
    if (truncated && result.error.find("frame " + std::to_string(complete + 1)) == std::string::npos) {
        return what + "the truncation message does not name frame " + std::to_string(complete + 1) + ": " +
               result.error;
    }
    std::vector<uint8_t> frame(frameBytes);
    for (size_t i = 0; i < complete; ++i) {
        std::memcpy(frame.data(), stream + i * frameBytes, frameBytes);
        FilterLikeTheTool(frame.data(), options.width, options.height, options.filter.lowThreshold,
                          options.filter.highThreshold, options.filter.bottomUp);
        if (std::memcmp(frame.data(), written.data() + i * frameBytes, frameBytes) != 0) {
            return what + "frame " + std::to_string(i + 1) + " differs from the core's own result";
        }
    }
    return std::string();
}

}  // namespace fuzzcheck
