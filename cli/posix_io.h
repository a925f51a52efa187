// SPDX-License-Identifier: GPL-2.0-or-later
// Whole raw frames in and out of streams, straight between the stream's
// descriptor and the frame's memory with read(2), pread(2) and write(2), or
// through stdio for a stream without a descriptor (in memory). Transfers are
// cut into pieces every system accepts and retried on EINTR.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace noise_reducer::cli {

enum class FrameRead { kFrame, kEnd, kTruncated, kError };

// Reads one frame of frameBytes bytes straight into `frame`: with read(2) on
// the stream's descriptor when it has one (so nothing may have been read
// from `in` through stdio before), else with fread. kEnd: the input ended
// before its first byte; kTruncated: it ended after *got bytes; kError:
// *systemError is errno.
FrameRead ReadRawFrame(FILE* in, uint8_t* frame, size_t frameBytes, size_t* got, int* systemError);

// The same from a byte offset of a descriptor, with pread(2): the
// descriptor's own offset is left as it was, so that several threads may
// read one file at once.
FrameRead ReadRawFrameAt(int fd, uint64_t offset, uint8_t* frame, size_t frameBytes, size_t* got, int* systemError);

// Writes one frame straight from `frame`: with write(2) on the stream's
// descriptor when it has one (after flushing what the stream holds), else
// with fwrite and fflush. False with *systemError set on failure.
bool WriteRawFrame(FILE* out, const uint8_t* frame, size_t frameBytes, int* systemError);

// Where `fd` is a pipe, asks the system for a pipe buffer of frameBytes, or
// of the most an unprivileged process may ask for (/proc/sys/fs/pipe-max-size)
// when that is less, so that a frame crosses in a few transfers instead of
// many of 64 KiB. A buffer already that large, or a refusal, leaves the pipe
// as it is; nothing else is changed.
void EnlargePipe(int fd, uint64_t frameBytes);

// True when reading `in` on from where it is would read what is written to
// `out`: both the same regular file, with bytes left to read. The output
// would then grow as fast as it is read (`tool in - >> in`), so the run is
// refused, as cat refuses it.
bool InputIsOutput(FILE* in, FILE* out);

}  // namespace noise_reducer::cli
