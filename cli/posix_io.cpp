// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/platform_io.h"

#include <fcntl.h>
#if defined(__linux__)
#include <sched.h>
#endif
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csetjmp>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace noise_reducer::cli {

long long ReadSome(int fd, void* to, size_t bytes) { return ::read(fd, to, bytes); }

long long ReadSomeAt(int fd, void* to, size_t bytes, uint64_t offset) { return ::pread(fd, to, bytes, off_t(offset)); }

long long WriteSome(int fd, const void* from, size_t bytes) { return ::write(fd, from, bytes); }

bool MapFileView(int fd, uint64_t offset, size_t bytes, FileView* view) {
    const long page = sysconf(_SC_PAGESIZE);
    if (page <= 0 || bytes == 0) return false;
    const uint64_t start = offset / uint64_t(page) * uint64_t(page);
    const size_t length = size_t(offset - start) + bytes;
    if (length < bytes) return false;
    void* base = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, off_t(start));
    if (base == MAP_FAILED) return false;
    view->base = base;
    view->length = length;
    view->bytes = static_cast<const uint8_t*>(base) + (offset - start);
    return true;
}

void UnmapFileView(FileView* view) {
    if (view->base != nullptr) munmap(view->base, view->length);
    *view = FileView{};
}

namespace {

// Where a thread's RunMappedRead goes back to on SIGBUS. The tool's own
// thread-local (static TLS): safe to read in a signal handler.
thread_local sigjmp_buf* mappedReadReturn = nullptr;
struct sigaction busBefore;

extern "C" void OnBusError(int) {
    if (mappedReadReturn != nullptr) siglongjmp(*mappedReadReturn, 1);
    // Not a guarded read: the handling from before, as the access faults again.
    sigaction(SIGBUS, &busBefore, nullptr);
}

}  // namespace

MappedReadGuard::MappedReadGuard() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = OnBusError;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &busBefore);
}

MappedReadGuard::~MappedReadGuard() { sigaction(SIGBUS, &busBefore, nullptr); }

bool RunMappedRead(void (*work)(void*), void* context) {
    sigjmp_buf back;
    if (sigsetjmp(back, 1) != 0) {
        mappedReadReturn = nullptr;
        return false;
    }
    mappedReadReturn = &back;
    work(context);
    mappedReadReturn = nullptr;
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

bool RegularFileOffset(FILE* in, uint64_t* offset, uint64_t* size) {
    struct stat st;
    const int fd = fileno(in);
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const off_t at = lseek(fd, 0, SEEK_CUR);
    if (at < 0) return false;
    *offset = uint64_t(at);
    *size = uint64_t(st.st_size);
    return true;
}

bool SeekFile(int fd, uint64_t offset) { return lseek(fd, off_t(offset), SEEK_SET) >= 0; }

// ---- Files -------------------------------------------------------------------

FILE* OpenFile(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

PathKind KindOfPath(const std::string& path, unsigned* permissions) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return PathKind::kMissing;
    if (S_ISDIR(st.st_mode)) return PathKind::kDirectory;
    if (!S_ISREG(st.st_mode)) return PathKind::kOther;
    *permissions = unsigned(st.st_mode & 07777);
    return PathKind::kRegular;
}

// A relative link is taken from the folder the link is in; open(2) with
// O_CREAT, as a shell's > uses it, creates a missing end of the chain.
bool FollowLinks(const std::string& path, std::string* target, int* systemError) {
    std::string name = path;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st;
        char to[PATH_MAX];
        ssize_t length;
        if (lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode) ||
            (length = readlink(name.c_str(), to, sizeof to)) <= 0 || size_t(length) >= sizeof to) {
            *target = name;
            return true;
        }
        const size_t slash = name.rfind('/');
        const std::string folder = to[0] == '/' || slash == std::string::npos ? "" : name.substr(0, slash + 1);
        name = folder + std::string(to, size_t(length));
    }
    *systemError = ELOOP;
    return false;
}

namespace {

// The temporary for `base` in `folder`: "." + stem + ".XXXXXX", the stem
// the target's name cut short where needed so that the temporary's name is
// no longer than the longest the folder takes, between UTF-8 characters.
bool TemporaryPattern(const std::string& folder, const std::string& base, std::string* pattern, int* systemError) {
    constexpr size_t kAround = 8;  // "." and ".XXXXXX"
    const long longest = pathconf(folder.c_str(), _PC_NAME_MAX);
    const size_t nameMax = longest > long(kAround) ? size_t(longest) : size_t(NAME_MAX);
    if (base.size() > nameMax) {
        *systemError = ENAMETOOLONG;
        return false;
    }
    size_t keep = std::min(base.size(), nameMax - kAround);
    while (keep > 0 && keep < base.size() && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80) --keep;
    *pattern = (folder == "/" ? "" : folder) + "/." + base.substr(0, keep) + ".XXXXXX";
    return true;
}

}  // namespace

bool CreateTemporaryBeside(const std::string& target, const unsigned* permissions, std::string* temporary, FILE** file,
                           int* systemError) {
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash == 0 ? 1 : slash);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string pattern;
    if (!TemporaryPattern(folder, base, &pattern, systemError)) return false;
    const int fd = mkstemp(&pattern[0]);
    if (fd < 0) {
        *systemError = errno;
        return false;
    }
    // mkstemp makes the file private; give it the mode a new file or the
    // file it replaces would have.
    mode_t mode;
    if (permissions != nullptr) {
        mode = mode_t(*permissions);
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    // Should this fail the output is still complete, only more private.
    (void)fchmod(fd, mode);
    *file = fdopen(fd, "wb");
    if (*file == nullptr) {
        *systemError = errno;
        close(fd);
        unlink(pattern.c_str());
        return false;
    }
    *temporary = pattern;
    return true;
}

bool SyncFile(FILE* file, int* systemError) {
    if (fsync(fileno(file)) == 0) return true;
    *systemError = errno;
    return false;
}

bool MoveOver(const std::string& from, const std::string& to, int* systemError) {
    if (std::rename(from.c_str(), to.c_str()) == 0) return true;
    *systemError = errno;
    return false;
}

void RemoveFile(const std::string& path) { unlink(path.c_str()); }

// ---- Interruptions -----------------------------------------------------------

namespace {

// The temporary file being written, for the signal handler. The flag is set
// after the path is in place and cleared before it changes, so a handler on
// any thread sees a whole path or none.
char pendingTemporary[PATH_MAX + 64];
std::atomic<bool> havePendingTemporary{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

// Ends the tool as the signal would have, without leaving its temporary.
extern "C" void OnTerminatingSignal(int signal) {
    RemovePendingTemporaryFromSignalHandler();
    std::signal(signal, SIG_DFL);
    std::raise(signal);  // blocked until the handler returns, then fatal
}

}  // namespace

void SetPendingTemporary(const std::string& path) {
    havePendingTemporary.store(false);
    if (!path.empty() && path.size() < sizeof pendingTemporary) {
        std::memcpy(pendingTemporary, path.c_str(), path.size() + 1);
        havePendingTemporary.store(true, std::memory_order_release);
    }
}

void RemovePendingTemporaryFromSignalHandler() {
    if (havePendingTemporary.exchange(false, std::memory_order_acquire)) unlink(pendingTemporary);
}

void RemoveTemporaryOnTerminatingSignals() {
    // Every signal whose default action ends the process, but those that
    // report a fault of the tool itself (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
    // SIGABRT, SIGTRAP, SIGSYS), which are left to their default action and
    // to the sanitizers.
    std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGUSR1,
                                SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU};
#if defined(SIGPOLL)
    signals.push_back(SIGPOLL);
#endif
#if defined(SIGPWR)
    signals.push_back(SIGPWR);
#endif
#if defined(SIGSTKFLT)
    signals.push_back(SIGSTKFLT);
#endif
#if defined(SIGRTMIN) && defined(SIGRTMAX)
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) signals.push_back(s);
#endif
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = OnTerminatingSignal;
    sigfillset(&action.sa_mask);  // one handler at a time
    for (const int s : signals) {
        struct sigaction old;
        // A signal ignored when the tool started (nohup, a shell's
        // background job) stays ignored: it would not have ended the tool.
        if (sigaction(s, nullptr, &old) != 0) continue;
        if ((old.sa_flags & SA_SIGINFO) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(s, &action, nullptr);
    }
}

// ---- The process -------------------------------------------------------------

void PrepareStandardStreams() {
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) { return {argv, argv + argc}; }

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

uint64_t PhysicalMemoryBytes() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    return uint64_t(pages) * uint64_t(pageSize);
}

uint8_t* AllocateFrameBlock(size_t bytes) {
#ifdef MADV_HUGEPAGE
    constexpr size_t kHugePage = size_t(2) << 20;
    if (bytes >= kHugePage) {
        const size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        void* p = nullptr;
        if (rounded < bytes || posix_memalign(&p, kHugePage, rounded) != 0) return nullptr;
        madvise(p, rounded, MADV_HUGEPAGE);  // only advice: fine if refused
        return static_cast<uint8_t*>(p);
    }
#endif
    return static_cast<uint8_t*>(std::malloc(bytes == 0 ? 1 : bytes));
}

unsigned UsableCpuCount() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace noise_reducer::cli
