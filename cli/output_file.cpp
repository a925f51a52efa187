#include "cli/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace noise_reducer::cli {
namespace {

// The temporary file being written, for the signal handler. One output at a
// time has a temporary in the tool.
char pendingTemporary[PATH_MAX + 64];
volatile std::sig_atomic_t havePendingTemporary = 0;

void SetPending(const std::string& path) {
    havePendingTemporary = 0;
    if (path.size() < sizeof pendingTemporary) {
        std::memcpy(pendingTemporary, path.c_str(), path.size() + 1);
        havePendingTemporary = 1;
    }
}

void ClearPending() { havePendingTemporary = 0; }

std::string SystemText(int error) { return std::strerror(error); }

}  // namespace

void RemovePendingTemporaryFromSignalHandler() {
    if (havePendingTemporary) {
        havePendingTemporary = 0;
        unlink(pendingTemporary);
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
    // Through a symbolic link, the file it points to is replaced, not the link.
    struct stat lst;
    if (exists && lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        char* real = realpath(path.c_str(), nullptr);
        if (real != nullptr) {
            target_ = real;
            std::free(real);
        }
    }

    const size_t slash = target_.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : target_.substr(0, slash == 0 ? 1 : slash);
    const std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    std::string pattern = (folder == "/" ? "" : folder) + "/." + base + ".XXXXXX";
    const int fd = mkstemp(&pattern[0]);
    if (fd < 0) {
        *error = path + ": cannot create: " + SystemText(errno);
        target_.clear();
        return false;
    }
    temp_ = pattern;
    SetPending(temp_);
    // mkstemp makes the file private; give it the mode a new file or the
    // file it replaces would have.
    mode_t mode;
    if (exists) {
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    // Should this fail the output is still complete, only more private.
    (void)fchmod(fd, mode);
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
