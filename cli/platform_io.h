// SPDX-License-Identifier: GPL-2.0-or-later
// What the tool asks of the system, in one place: whole raw frames in and out
// of streams, the files it opens, replaces and removes, the interruptions
// that must not leave a temporary file behind, and a few facts of the
// machine. Implemented for POSIX systems in posix_io.cpp and for Windows in
// windows_io.cpp; the rest of the tool calls only these.
//
// Paths are UTF-8 on every system. Errors are errno values (Windows' own
// errors are mapped to the nearest one), so messages read the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace noise_reducer::cli {

// ---- Raw frames --------------------------------------------------------------
// Frames go straight between the stream's descriptor and the frame's memory
// (read(2), pread(2), write(2) or ReadFile and WriteFile), or through stdio
// for a stream without a descriptor (in memory). Transfers are cut into
// pieces every system accepts and retried when interrupted.

enum class FrameRead { kFrame, kEnd, kTruncated, kError };

// Reads one frame of frameBytes bytes straight into `frame`: from the
// stream's descriptor when it has one (so nothing may have been read from
// `in` through stdio before), else with fread. kEnd: the input ended before
// its first byte; kTruncated: it ended after *got bytes; kError:
// *systemError is errno.
FrameRead ReadRawFrame(FILE* in, uint8_t* frame, size_t frameBytes, size_t* got, int* systemError);

// The same from a byte offset of a descriptor of a regular file. The
// descriptor's own offset is left as it was, so that several threads may
// read one file at once.
FrameRead ReadRawFrameAt(int fd, uint64_t offset, uint8_t* frame, size_t frameBytes, size_t* got, int* systemError);

// Writes one frame straight from `frame`: to the stream's descriptor when it
// has one (after flushing what the stream holds), else with fwrite and
// fflush. False with *systemError set on failure.
bool WriteRawFrame(FILE* out, const uint8_t* frame, size_t frameBytes, int* systemError);

// One transfer of at most `bytes` bytes, as read(2), pread(2) and write(2)
// make it: the count moved, 0 at the end of the input, -1 with errno set.
// ReadSomeAt leaves the descriptor's offset as it was.
long long ReadSome(int fd, void* to, size_t bytes);
long long ReadSomeAt(int fd, void* to, size_t bytes, uint64_t offset);
long long WriteSome(int fd, const void* from, size_t bytes);

// True when `in` is a regular file read through a descriptor: *offset is
// where the descriptor stands (64-bit on every system), *size the file's.
bool RegularFileOffset(FILE* in, uint64_t* offset, uint64_t* size);

// Sets the descriptor's offset; false when the system refuses.
bool SeekFile(int fd, uint64_t offset);

// Where `fd` is a pipe, asks the system for a pipe buffer of frameBytes, or
// of the most an unprivileged process may ask for (/proc/sys/fs/pipe-max-size)
// when that is less, so that a frame crosses in a few transfers instead of
// many of 64 KiB. A buffer already that large, or a refusal, leaves the pipe
// as it is; nothing else is changed. Nothing to do where pipes have no such
// setting.
void EnlargePipe(int fd, uint64_t frameBytes);

// True when reading `in` on from where it is would read what is written to
// `out`: both the same regular file, with bytes left to read. The output
// would then grow as fast as it is read (`tool in - >> in`), so the run is
// refused, as cat refuses it.
bool InputIsOutput(FILE* in, FILE* out);

// ---- A look into a file through memory ---------------------------------------
// For reading a few bytes here and there of a file's frames (what the noise
// estimate looks at) without copying them all out of the page cache.

// A read-only view of part of a regular file; `bytes` is the part asked for.
struct FileView {
    const uint8_t* bytes = nullptr;
    void* base = nullptr;  // the mapping itself, page-aligned
    size_t length = 0;
};

// Maps `bytes` bytes (1 or more) of the file from `offset`; false where the
// system cannot (then read the file instead). UnmapFileView ends it.
bool MapFileView(int fd, uint64_t offset, size_t bytes, FileView* view);
void UnmapFileView(FileView* view);

// While one lives, a read of a mapped file that fails (its page gone: the
// file shortened by another process meanwhile, or the disk's read error) ends
// the RunMappedRead call it happened in instead of the process. One at a
// time in the process; another fault of the process meets the handling it
// had before.
class MappedReadGuard {
public:
    MappedReadGuard();
    ~MappedReadGuard();
    MappedReadGuard(const MappedReadGuard&) = delete;
    MappedReadGuard& operator=(const MappedReadGuard&) = delete;
};

// Runs work(context) on this thread, while a MappedReadGuard lives: false
// when a read of a mapped file failed in it. The work is then abandoned
// where it stood, so it may hold no lock and own no memory.
bool RunMappedRead(void (*work)(void*), void* context);

// ---- Files -------------------------------------------------------------------

// Opens a file for reading or writing in binary mode ("rb", "wb"); nullptr
// with errno set when it cannot.
FILE* OpenFile(const std::string& path, const char* mode);

enum class PathKind { kMissing, kRegular, kDirectory, kOther };

// What `path` names, following links. For a regular file *permissions gets
// its permission bits (0 where the system has none).
PathKind KindOfPath(const std::string& path, unsigned* permissions);

// The name a file written through `path` gets: `path` itself or, where the
// system replaces the file a symbolic link names, the name at the end of its
// chain of links, which need not exist yet. False with *systemError for a
// chain that does not end.
bool FollowLinks(const std::string& path, std::string* target, int* systemError);

// Creates a new, empty temporary file in the folder of `target`, named after
// it and hidden where the system hides names, and opens it for writing.
// *permissions (when given) are the replaced file's permission bits; a new
// file gets those a file made by the tool would have. False with
// *systemError; ENAMETOOLONG for a target name the folder would refuse, so
// that nothing is filtered for a replace that must fail.
bool CreateTemporaryBeside(const std::string& target, const unsigned* permissions, std::string* temporary, FILE** file,
                           int* systemError);

// Writes what the system holds of the open file to its storage.
bool SyncFile(FILE* file, int* systemError);

// Puts the closed file `from` in the place of `to` in one step: `to` is the
// old file or the new one, never missing or partly written.
bool MoveOver(const std::string& from, const std::string& to, int* systemError);

// Removes a file; a failure is not reported (the callers clean up).
void RemoveFile(const std::string& path);

// ---- Interruptions -----------------------------------------------------------

// The temporary file being written, removed should the tool be ended from
// outside (a signal, Ctrl+C, the console closed) before it is replaced or
// removed as usual. One at a time; an empty path clears it.
void SetPendingTemporary(const std::string& path);

// Removes the pending temporary, if any, with only the calls a signal
// handler may make.
void RemovePendingTemporaryFromSignalHandler();

// Makes every way of ending the tool from outside that can be caught remove
// the pending temporary first and then end it as it would have (on POSIX
// systems the exit status names the signal). Signals ignored at this point
// stay ignored; those that report a fault of the tool itself (SIGSEGV and
// the like) are left alone.
void RemoveTemporaryOnTerminatingSignals();

// ---- The process -------------------------------------------------------------

// Readies standard input and output for raw bytes, and makes a closed pipe
// on the output and a write past the file-size limit (ulimit -f) write
// errors with a message, as a full disk is, not a silent death.
void PrepareStandardStreams();

// The command line's arguments in UTF-8: argv as it is on POSIX systems; on
// Windows read again through the wide API, since argv holds them in the
// ANSI code page, which loses every name outside it.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// True when standard error is a terminal (for the progress line).
bool StandardErrorIsTerminal();

// The machine's physical memory in bytes, 0 when unknown.
uint64_t PhysicalMemoryBytes();

// How many CPUs this process may run on: those of its CPU affinity mask
// (taskset, cgroup cpusets of containers and CI runners; on Windows the
// process's mask), not every CPU of the machine; where the mask cannot be
// read, std::thread::hardware_concurrency(). Never less than 1.
unsigned UsableCpuCount();

// A block for a whole frame, released with std::free; nullptr when memory
// cannot be had. Frames of several megabytes are first touched page by page,
// by the read that fills them, from several threads at once: where the
// system gives huge pages on request (2 MiB), such a block asks for them,
// for a few hundred times fewer page faults.
uint8_t* AllocateFrameBlock(size_t bytes);

}  // namespace noise_reducer::cli
