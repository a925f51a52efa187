// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace noise_reducer::cli {
namespace {

// The temporary file being written, for the signal handler. One output at a
// time has a temporary in the tool. The flag is set after the path is in
// place and cleared before it changes, so a handler on any thread sees a
// whole path or none.
char pendingTemporary[PATH_MAX + 64];
std::atomic<bool> havePendingTemporary{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

void SetPending(const std::string& path) {
    havePendingTemporary.store(false);
    if (path.size() < sizeof pendingTemporary) {
        std::memcpy(pendingTemporary, path.c_str(), path.size() + 1);
        havePendingTemporary.store(true, std::memory_order_release);
    }
}

void ClearPending() { havePendingTemporary.store(false); }

std::string SystemText(int error) { return std::strerror(error); }

// The name a file written through `path` gets: `path` itself or, when it is
// a symbolic link, the name at the end of its chain of links, which need not
// exist yet (open(2) with O_CREAT, as a shell's > uses it, creates it there).
// A relative link is taken from the folder the link is in. False with ELOOP
// in *systemError for a chain that does not end.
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

// The temporary for `base` in `folder`: "." + stem + ".XXXXXX", the stem
// the target's name cut short where needed so that the temporary's name is
// no longer than the longest the folder takes, between UTF-8 characters.
// False with ENAMETOOLONG for a target name the folder would refuse, so
// that nothing is filtered for a rename that must fail.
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

// Ends the tool as the signal would have, without leaving its temporary.
extern "C" void OnTerminatingSignal(int signal) {
    RemovePendingTemporaryFromSignalHandler();
    std::signal(signal, SIG_DFL);
    std::raise(signal);  // blocked until the handler returns, then fatal
}

// A new file in target's folder, named from it (TemporaryPattern) and
// opened for writing; its descriptor, or -1 with *systemError set.
int MakeTemporary(const std::string& target, std::string* pattern, int* systemError) {
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash == 0 ? 1 : slash);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    *systemError = 0;
    const int fd = TemporaryPattern(folder, base, pattern, systemError) ? mkstemp(&(*pattern)[0]) : -1;
    if (fd < 0 && *systemError == 0) *systemError = errno;
    return fd;
}

// The mode a file made now would have: 0666 less the umask.
mode_t NewFileMode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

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

OutputFile::~OutputFile() { Abandon(); }

bool OutputFile::Open(const std::string& path, std::string* error) {
    Abandon();
    if (path == "-") {
        file_ = stdout;
        isStdout_ = true;
        name_ = "stdout";
        return true;
    }
    name_ = path;
    isStdout_ = false;
    target_ = path;

    struct stat st;
    const bool exists = stat(path.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        *error = path + ": cannot write: is a directory";
        return false;
    }
    if (exists && !S_ISREG(st.st_mode)) {
        // A device or a pipe: there is nothing to rename over.
        file_ = std::fopen(path.c_str(), "wb");
        if (file_ == nullptr) {
            *error = path + ": cannot open for writing: " + SystemText(errno);
            return false;
        }
        target_.clear();
        return true;
    }
    // Through a symbolic link, the file it points to is replaced, or made
    // when it does not exist yet; the link stays.
    int linkError = 0;
    if (!FollowLinks(path, &target_, &linkError)) {
        *error = path + ": cannot create: " + SystemText(linkError);
        target_.clear();
        return false;
    }

    std::string pattern;
    int temporaryError = 0;
    const int fd = MakeTemporary(target_, &pattern, &temporaryError);
    if (fd < 0) {
        *error = path + ": cannot create: " + SystemText(temporaryError);
        target_.clear();
        return false;
    }
    temp_ = pattern;
    SetPending(temp_);
    // mkstemp makes the file private; give it the mode a new file or the
    // file it replaces would have. Should this fail the output is still
    // complete, only more private.
    (void)fchmod(fd, exists ? st.st_mode & 07777 : NewFileMode());
    file_ = fdopen(fd, "wb");
    if (file_ == nullptr) {
        *error = path + ": cannot create: " + SystemText(errno);
        close(fd);
        Abandon();
        return false;
    }
    return true;
}

bool OutputFile::Commit(std::string* error) {
    if (file_ == nullptr) {
        *error = name_ + ": cannot write: not open";
        return false;
    }
    if (isStdout_) {
        errno = 0;
        const bool ok = std::fflush(stdout) == 0 && !std::ferror(stdout);
        if (!ok) *error = "stdout: cannot write: " + SystemText(errno != 0 ? errno : EIO);
        file_ = nullptr;
        return ok;
    }
    errno = 0;
    bool ok = std::fflush(file_) == 0 && !std::ferror(file_);
    int systemError = errno != 0 ? errno : EIO;
    if (ok && !temp_.empty() && fsync(fileno(file_)) != 0) {
        ok = false;
        systemError = errno;
    }
    if (std::fclose(file_) != 0 && ok) {
        ok = false;
        systemError = errno;
    }
    file_ = nullptr;
    if (ok && !temp_.empty() && std::rename(temp_.c_str(), target_.c_str()) != 0) {
        ok = false;
        systemError = errno;
        *error = name_ + ": cannot replace with the new file: " + SystemText(systemError);
    } else if (!ok) {
        *error = name_ + ": cannot write: " + SystemText(systemError);
    }
    if (!ok && !temp_.empty()) unlink(temp_.c_str());
    if (!temp_.empty()) ClearPending();
    temp_.clear();
    target_.clear();
    return ok;
}

void OutputFile::Abandon() {
    if (file_ != nullptr && !isStdout_) std::fclose(file_);
    file_ = nullptr;
    if (!temp_.empty()) {
        unlink(temp_.c_str());
        ClearPending();
        temp_.clear();
    }
    target_.clear();
}

}  // namespace noise_reducer::cli
