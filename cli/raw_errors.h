// What a raw stream run says when it fails: one line that names the stream,
// the frame and, for a frame cut short, the byte counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "cli/posix_io.h"
#include "cli/raw_stream.h"

namespace noise_reducer::cli {

// What reading stopped on, for the final message.
struct ReadStop {
    FrameRead how = FrameRead::kEnd;
    uint64_t frameIndex = 0;
    size_t got = 0;
    int systemError = 0;
};

// Sets the run's status and message from where reading stopped: nothing for
// the end of the input on a frame boundary, status 1 for a frame cut short
// or a read error. A failure already in *r (a write error) is kept.
void ReportReadStop(const RawStreamOptions& o, uint64_t frameBytes, const ReadStop& stop, RawStreamResult* r);

std::string TruncationText(const std::string& inputName, uint64_t frameIndex, size_t got, uint64_t frameBytes);
std::string ReadErrorText(const std::string& inputName, uint64_t frameIndex, int systemError);
std::string WriteErrorText(const std::string& outputName, uint64_t frameIndex, int systemError);
std::string FrameOutOfMemoryText(uint32_t width, uint32_t height);
std::string FramesOutOfMemoryText();

}  // namespace noise_reducer::cli
