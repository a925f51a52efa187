// SPDX-License-Identifier: GPL-2.0-or-later
// The tool's system layer on Windows (cli/platform_io.h), over the Win32 API
// and the C runtime's descriptors. Where Windows differs from POSIX:
// - standard streams start in text mode, which turns "\n" into "\r\n" and
//   ends input at a 0x1A byte: they are switched to binary;
// - ReadFile at an offset moves the file position of the handle it reads,
//   so positional reads go through a handle of their own (ReOpenFile), or
//   put the position back;
// - a rename does not replace an existing file: MoveFileEx does;
// - an open file can be deleted (by the Ctrl+C handler, on a thread of its
//   own) only when it was opened with FILE_SHARE_DELETE;
// - names reach the system as UTF-16 through the wide API;
// - symbolic links are not followed: the replace puts a file in the link's
//   place.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "cli/platform_io.h"

// The C runtime's own parser of the wide command line (msvcrt.dll).
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** environment, int expandWildcards, int* startInfo);

namespace noise_reducer::cli {
namespace {

// The nearest errno value of a Win32 error, for messages that read the same
// on every system.
int ErrnoOf(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH: return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_WRITE_PROTECT: return EACCES;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return EEXIST;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ENOSPC;
        case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return ENOMEM;
        case ERROR_INVALID_NAME:
        case ERROR_INVALID_PARAMETER:
        case ERROR_NO_UNICODE_TRANSLATION: return EINVAL;
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA: return EPIPE;
        default: return EIO;
    }
}

// UTF-8 to UTF-16 and back; false for bytes that are not UTF-8.
bool Wide(const std::string& text, std::wstring* wide) {
    wide->clear();
    if (text.empty()) return true;
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), int(text.size()), nullptr, 0);
    if (n <= 0) return false;
    wide->resize(size_t(n));
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), int(text.size()), &(*wide)[0], n) == n;
}

std::string Utf8(const wchar_t* wide) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return std::string();
    std::string text(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, &text[0], n, nullptr, nullptr);
    text.resize(size_t(n) - 1);
    return text;
}

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// Reads through `handle` at `offset`: one ReadFile, as pread(2) makes it.
long long ReadAt(HANDLE handle, void* to, size_t bytes, uint64_t offset) {
    OVERLAPPED at{};
    at.Offset = DWORD(offset);
    at.OffsetHigh = DWORD(offset >> 32);
    DWORD got = 0;
    if (ReadFile(handle, to, DWORD(bytes), &got, &at)) return got;
    const DWORD error = GetLastError();
    if (error == ERROR_HANDLE_EOF) return 0;
    errno = ErrnoOf(error);
    return -1;
}

}  // namespace

long long ReadSome(int fd, void* to, size_t bytes) { return _read(fd, to, unsigned(bytes)); }

long long ReadSomeAt(int fd, void* to, size_t bytes, uint64_t offset) {
    const HANDLE handle = HandleOf(fd);
    // A handle of its own, whose position no one else reads: the
    // descriptor's stays where it was, and several threads read at once.
    const HANDLE own = ReOpenFile(handle, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
    if (own != INVALID_HANDLE_VALUE) {
        const long long got = ReadAt(own, to, bytes, offset);
        CloseHandle(own);
        return got;
    }
    // A handle that cannot be opened again (Wine's for a file redirected to
    // standard input): one read at a time, and the position put back after
    // each. Nothing reads the descriptor in order while it is read at
    // offsets.
    static std::mutex oneAtATime;
    std::lock_guard<std::mutex> lock(oneAtATime);
    LARGE_INTEGER zero{}, position{};
    if (!SetFilePointerEx(handle, zero, &position, FILE_CURRENT)) {
        errno = ErrnoOf(GetLastError());
        return -1;
    }
    const long long got = ReadAt(handle, to, bytes, offset);
    const int readError = errno;
    SetFilePointerEx(handle, position, nullptr, FILE_BEGIN);
    errno = readError;
    return got;
}

long long WriteSome(int fd, const void* from, size_t bytes) { return _write(fd, from, unsigned(bytes)); }

bool RegularFileOffset(FILE* in, uint64_t* offset, uint64_t* size) {
    const int fd = _fileno(in);
    if (fd < 0) return false;
    const HANDLE handle = HandleOf(fd);
    LARGE_INTEGER length;
    if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK || !GetFileSizeEx(handle, &length)) {
        return false;
    }
    const long long at = _lseeki64(fd, 0, SEEK_CUR);
    if (at < 0) return false;
    *offset = uint64_t(at);
    *size = uint64_t(length.QuadPart);
    return true;
}

bool SeekFile(int fd, uint64_t offset) { return _lseeki64(fd, (long long)offset, SEEK_SET) >= 0; }

// Not mapped here: the tool reads the frames instead.
bool MapFileView(int, uint64_t, size_t, FileView*) { return false; }
void UnmapFileView(FileView* view) { *view = FileView{}; }
MappedReadGuard::MappedReadGuard() {}
MappedReadGuard::~MappedReadGuard() {}
bool RunMappedRead(void (*work)(void*), void* context) {
    work(context);
    return true;
}

// A pipe's buffer is set by whoever makes it.
void EnlargePipe(int, uint64_t) {}

bool InputIsOutput(FILE* in, FILE* out) {
    uint64_t at = 0, size = 0, outAt = 0, outSize = 0;
    if (!RegularFileOffset(in, &at, &size) || !RegularFileOffset(out, &outAt, &outSize)) return false;
    BY_HANDLE_FILE_INFORMATION a, b;
    if (!GetFileInformationByHandle(HandleOf(_fileno(in)), &a) ||
        !GetFileInformationByHandle(HandleOf(_fileno(out)), &b)) {
        return false;
    }
    const bool same = a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
                      a.nFileIndexLow == b.nFileIndexLow;
    return same && at < size;
}

// ---- Files -------------------------------------------------------------------

FILE* OpenFile(const std::string& path, const char* mode) {
    std::wstring name, wideMode;
    if (!Wide(path, &name) || !Wide(mode, &wideMode)) {
        errno = EINVAL;
        return nullptr;
    }
    return _wfopen(name.c_str(), wideMode.c_str());
}

PathKind KindOfPath(const std::string& path, unsigned* permissions) {
    std::wstring name;
    if (!Wide(path, &name)) return PathKind::kMissing;
    // Opened for no access at all: only to ask what it is (a folder needs
    // FILE_FLAG_BACKUP_SEMANTICS to be opened).
    const HANDLE handle = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return PathKind::kMissing;
    const DWORD type = GetFileType(handle);
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = GetFileInformationByHandle(handle, &info) != 0;
    CloseHandle(handle);
    if (type != FILE_TYPE_DISK) return PathKind::kOther;  // NUL, CON, a pipe
    if (known && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return PathKind::kDirectory;
    *permissions = 0;
    return PathKind::kRegular;
}

bool FollowLinks(const std::string& path, std::string* target, int*) {
    *target = path;
    return true;
}

namespace {

// Six letters or digits for a temporary's name, different on every call.
std::wstring RandomSuffix() {
    static std::atomic<uint64_t> calls{0};
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    uint64_t x = uint64_t(now.QuadPart) ^ (uint64_t(GetCurrentProcessId()) << 32) ^ (++calls * 0x9E3779B97F4A7C15u);
    static const wchar_t kLetters[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
    std::wstring suffix;
    for (int i = 0; i < 6; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        suffix += kLetters[x % 36];
    }
    return suffix;
}

// The longest name a folder takes, in UTF-16 units.
constexpr size_t kNameMax = 255;

}  // namespace

bool CreateTemporaryBeside(const std::string& target, const unsigned*, std::string* temporary, FILE** file,
                           int* systemError) {
    std::wstring wideTarget;
    if (!Wide(target, &wideTarget)) {
        *systemError = EINVAL;
        return false;
    }
    const size_t cut = wideTarget.find_last_of(L"/\\:");
    const std::wstring folder = cut == std::wstring::npos ? L"" : wideTarget.substr(0, cut + 1);
    const std::wstring base = cut == std::wstring::npos ? wideTarget : wideTarget.substr(cut + 1);
    if (base.size() > kNameMax) {
        *systemError = ENAMETOOLONG;
        return false;
    }
    // "." + stem + "." + six characters, the stem cut short (between the
    // halves of no surrogate pair) where the name would be too long.
    size_t keep = std::min(base.size(), kNameMax - 8);
    if (keep > 0 && keep < base.size() && IS_LOW_SURROGATE(base[keep])) --keep;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::wstring name = folder + L"." + base.substr(0, keep) + L"." + RandomSuffix();
        // FILE_SHARE_DELETE: the Ctrl+C handler may remove it while open.
        const HANDLE handle = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                          CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
            *systemError = ErrnoOf(error);
            return false;
        }
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), 0);
        *file = fd < 0 ? nullptr : _fdopen(fd, "wb");
        if (*file == nullptr) {
            *systemError = errno != 0 ? errno : EMFILE;
            if (fd < 0) {
                CloseHandle(handle);
            } else {
                _close(fd);
            }
            DeleteFileW(name.c_str());
            return false;
        }
        *temporary = Utf8(name.c_str());
        return true;
    }
    *systemError = EEXIST;
    return false;
}

bool SyncFile(FILE* file, int* systemError) {
    if (FlushFileBuffers(HandleOf(_fileno(file)))) return true;
    *systemError = ErrnoOf(GetLastError());
    return false;
}

bool MoveOver(const std::string& from, const std::string& to, int* systemError) {
    std::wstring source, destination;
    if (!Wide(from, &source) || !Wide(to, &destination)) {
        *systemError = EINVAL;
        return false;
    }
    if (MoveFileExW(source.c_str(), destination.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return true;
    }
    *systemError = ErrnoOf(GetLastError());
    return false;
}

void RemoveFile(const std::string& path) {
    std::wstring name;
    if (Wide(path, &name)) DeleteFileW(name.c_str());
}

// ---- Interruptions -----------------------------------------------------------

namespace {

// The temporary file being written, for the console's handler, which runs
// on a thread of its own. The flag is set after the name is in place and
// cleared before it changes.
wchar_t pendingTemporary[32768];
std::atomic<bool> havePendingTemporary{false};

// Ctrl+C, Ctrl+Break, the console closed, the user logging off or the
// system shutting down: the temporary goes, and the next handler (the
// system's, which ends the process) runs.
BOOL WINAPI OnConsoleEvent(DWORD) {
    RemovePendingTemporaryFromSignalHandler();
    return FALSE;
}

}  // namespace

void SetPendingTemporary(const std::string& path) {
    havePendingTemporary.store(false);
    std::wstring name;
    if (!path.empty() && Wide(path, &name) && name.size() < sizeof pendingTemporary / sizeof pendingTemporary[0]) {
        std::memcpy(pendingTemporary, name.c_str(), (name.size() + 1) * sizeof(wchar_t));
        havePendingTemporary.store(true, std::memory_order_release);
    }
}

void RemovePendingTemporaryFromSignalHandler() {
    if (havePendingTemporary.exchange(false, std::memory_order_acquire)) DeleteFileW(pendingTemporary);
}

void RemoveTemporaryOnTerminatingSignals() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

// ---- The process -------------------------------------------------------------

// Messages end in "\n" too, as on every system (the console starts a new
// line for it all the same).
void PrepareStandardStreams() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    int count = 0, startInfo = 0;
    wchar_t** wide = nullptr;
    wchar_t** environment = nullptr;
    if (__wgetmainargs(&count, &wide, &environment, 0, &startInfo) != 0 || wide == nullptr) {
        return {argv, argv + argc};
    }
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) arguments.push_back(Utf8(wide[i]));
    return arguments;
}

bool StandardErrorIsTerminal() {
    // A console; _isatty would also say so of NUL and other devices.
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

uint64_t PhysicalMemoryBytes() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    return GlobalMemoryStatusEx(&status) ? uint64_t(status.ullTotalPhys) : 0;
}

uint8_t* AllocateFrameBlock(size_t bytes) { return static_cast<uint8_t*>(std::malloc(bytes == 0 ? 1 : bytes)); }

// The processors of the process's group (at most 64) that its affinity mask
// allows.
unsigned UsableCpuCount() {
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) == 0 || process == 0) return 1;
    unsigned count = 0;
    for (; process != 0; process &= process - 1) ++count;
    return count;
}

}  // namespace noise_reducer::cli
