// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/posix_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace noise_reducer::cli {
namespace {

// At most this many bytes in one read(2) or write(2): some systems refuse
// larger counts.
constexpr size_t kMaxTransfer = size_t(1) << 30;

// Fills the frame by calls of transfer(destination, bytes, done so far),
// which returns what read(2) would; retries on EINTR.
template <typename Transfer>
FrameRead ReadFully(uint8_t* frame, size_t frameBytes, size_t* got, int* systemError, Transfer transfer) {
    *got = 0;
    while (*got < frameBytes) {
        const size_t chunk = std::min<size_t>(frameBytes - *got, kMaxTransfer);
        const ssize_t n = transfer(frame + *got, chunk, *got);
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
                     [&](uint8_t* to, size_t bytes, size_t) { return ::read(fd, to, bytes); });
}

FrameRead ReadRawFrameAt(int fd, uint64_t offset, uint8_t* frame, size_t frameBytes, size_t* got, int* systemError) {
    return ReadFully(frame, frameBytes, got, systemError, [&](uint8_t* to, size_t bytes, size_t done) {
        return ::pread(fd, to, bytes, off_t(offset + done));
    });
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
        const ssize_t n = ::write(fd, frame + done, chunk);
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

void EnlargePipe(int fd, uint64_t frameBytes) {
#if defined(F_SETPIPE_SZ) && defined(F_GETPIPE_SZ)
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return;
    long most = 1 << 20;  // the system's default limit, should its file be unreadable
    if (FILE* limit = std::fopen("/proc/sys/fs/pipe-max-size", "r")) {
        long value = 0;
        if (std::fscanf(limit, "%ld", &value) == 1 && value > 0) most = value;
        std::fclose(limit);
    }
    const long wanted = long(std::min<uint64_t>(frameBytes, uint64_t(most)));
    const int now = fcntl(fd, F_GETPIPE_SZ);
    if (now < 0 || now >= wanted) return;
    (void)fcntl(fd, F_SETPIPE_SZ, int(wanted));  // refused: the pipe stays as it was
#else
    (void)fd;
    (void)frameBytes;
#endif
}

bool InputIsOutput(FILE* in, FILE* out) {
    struct stat is, os;
    const int inFd = fileno(in), outFd = fileno(out);
    if (inFd < 0 || outFd < 0 || fstat(inFd, &is) != 0 || fstat(outFd, &os) != 0) return false;
    if (!S_ISREG(is.st_mode) || !S_ISREG(os.st_mode) || is.st_dev != os.st_dev || is.st_ino != os.st_ino) return false;
    const off_t at = lseek(inFd, 0, SEEK_CUR);
    return at < 0 || at < is.st_size;
}

}  // namespace noise_reducer::cli
