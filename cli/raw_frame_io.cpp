// SPDX-License-Identifier: GPL-2.0-or-later
// Whole raw frames over the system's single transfers (cli/platform_io.h).
#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "cli/platform_io.h"

namespace noise_reducer::cli {
namespace {

// At most this many bytes in one transfer: some systems refuse larger
// counts.
constexpr size_t kMaxTransfer = size_t(1) << 30;

// Fills the frame by calls of transfer(destination, bytes, done so far),
// which returns what read(2) would; retries on EINTR.
template <typename Transfer>
FrameRead ReadFully(uint8_t* frame, size_t frameBytes, size_t* got, int* systemError, Transfer transfer) {
    *got = 0;
    while (*got < frameBytes) {
        const size_t chunk = std::min<size_t>(frameBytes - *got, kMaxTransfer);
        const long long n = transfer(frame + *got, chunk, *got);
        if (n > 0) {
            *got += size_t(n);
        } else if (n == 0) {
            return *got == 0 ? FrameRead::kEnd : FrameRead::kTruncated;
        } else if (errno != EINTR) {
            *systemError = errno;
            return FrameRead::kError;
        }
    }
    return FrameRead::kFrame;
}

}  // namespace

FrameRead ReadRawFrame(FILE* in, uint8_t* frame, size_t frameBytes, size_t* got, int* systemError) {
    const int fd = fileno(in);
    if (fd < 0) {  // a stream without a descriptor (in memory): through stdio
        errno = 0;
        *got = std::fread(frame, 1, frameBytes, in);
        if (*got == frameBytes) return FrameRead::kFrame;
        if (std::ferror(in)) {
            *systemError = errno != 0 ? errno : EIO;
            return FrameRead::kError;
        }
        return *got == 0 ? FrameRead::kEnd : FrameRead::kTruncated;
    }
    // Straight from the descriptor into the frame: no stdio buffer between.
    return ReadFully(frame, frameBytes, got, systemError,
                     [&](uint8_t* to, size_t bytes, size_t) { return ReadSome(fd, to, bytes); });
}

FrameRead ReadRawFrameAt(int fd, uint64_t offset, uint8_t* frame, size_t frameBytes, size_t* got, int* systemError) {
    return ReadFully(frame, frameBytes, got, systemError,
                     [&](uint8_t* to, size_t bytes, size_t done) { return ReadSomeAt(fd, to, bytes, offset + done); });
}

bool WriteRawFrame(FILE* out, const uint8_t* frame, size_t frameBytes, int* systemError) {
    errno = 0;
    const int fd = fileno(out);
    if (fd < 0) {  // a stream without a descriptor (in memory): through stdio
        if (std::fwrite(frame, 1, frameBytes, out) == frameBytes && std::fflush(out) == 0) return true;
        *systemError = errno != 0 ? errno : EIO;
        return false;
    }
    // Anything written through the stream before goes first; then the frame
    // straight from its memory to the descriptor.
    if (std::fflush(out) != 0) {
        *systemError = errno != 0 ? errno : EIO;
        return false;
    }
    size_t done = 0;
    while (done < frameBytes) {
        const size_t chunk = std::min<size_t>(frameBytes - done, kMaxTransfer);
        const long long n = WriteSome(fd, frame + done, chunk);
        if (n > 0) {
            done += size_t(n);
        } else if (n == 0) {
            *systemError = EIO;
            return false;
        } else if (errno != EINTR) {
            *systemError = errno;
            return false;
        }
    }
    return true;
}

}  // namespace noise_reducer::cli
