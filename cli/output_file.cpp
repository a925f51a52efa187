// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/output_file.h"

#include <cerrno>
#include <cstring>

#include "cli/platform_io.h"

namespace noise_reducer::cli {
namespace {

// Carries one output from opening to its final place. Open picks a route: stdout, direct writing
// to a device or pipe, or a temporary beside the target; a non-empty temp_ marks the last, and
// Commit and Abandon branch on it. The caller writes through file_ and then calls Commit.
// Destroying or reopening the object runs Abandon, which finds nothing to close or remove after a
// Commit.
std::string SystemText(int error) { return std::strerror(error); }

}  // namespace

OutputFile::~OutputFile() { Abandon(); }

bool OutputFile::Open(const std::string& path, std::string* error) {
    // The assignments below would overwrite the only record of an earlier uncommitted output.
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

    unsigned permissions = 0;
    const PathKind kind = KindOfPath(path, &permissions);
    if (kind == PathKind::kDirectory) {
        *error = path + ": cannot write: is a directory";
        return false;
    }
    if (kind == PathKind::kOther) {
        // A device or a pipe: there is nothing to replace.
        file_ = OpenFile(path, "wb");
        if (file_ == nullptr) {
            *error = path + ": cannot open for writing: " + SystemText(errno);
            return false;
        }
        target_.clear();
        return true;
    }
    // Through a symbolic link, the file it points to is replaced, or made
    // when it does not exist yet; the link stays.
    int systemError = 0;
    // Only an existing file hands on its permission bits; a missing one passes nullptr and gets
    // the defaults.
    if (!FollowLinks(path, &target_, &systemError) ||
        !CreateTemporaryBeside(target_, kind == PathKind::kRegular ? &permissions : nullptr, &temp_, &file_,
                               &systemError)) {
        *error = path + ": cannot create: " + SystemText(systemError);
        // A name left in temp_ would make isAtomic true and have Abandon remove that path.
        target_.clear();
        temp_.clear();
        file_ = nullptr;
        return false;
    }
    SetPendingTemporary(temp_);
    return true;
}

bool OutputFile::Commit(std::string* error) {
    if (file_ == nullptr) {
        *error = name_ + ": cannot write: not open";
        return false;
    }
    if (isStdout_) {
        // An earlier failed write can leave ferror set while fflush succeeds; errno then stays 0
        // and EIO is reported instead of a stale code.
        errno = 0;
        const bool ok = std::fflush(stdout) == 0 && !std::ferror(stdout);
        if (!ok) *error = "stdout: cannot write: " + SystemText(errno != 0 ? errno : EIO);
        file_ = nullptr;
        return ok;
    }
    errno = 0;
    bool ok = std::fflush(file_) == 0 && !std::ferror(file_);
    int systemError = errno != 0 ? errno : EIO;
    // Synced before the rename, so the target's name never passes to data still unwritten.
    if (ok && !temp_.empty() && !SyncFile(file_, &systemError)) ok = false;
    // Closes even after a failure, but keeps the first error as the reported cause.
    if (std::fclose(file_) != 0 && ok) {
        ok = false;
        systemError = errno;
    }
    file_ = nullptr;
    if (ok && !temp_.empty() && !MoveOver(temp_, target_, &systemError)) {
        ok = false;
        *error = name_ + ": cannot replace with the new file: " + SystemText(systemError);
    } else if (!ok) {
        *error = name_ + ": cannot write: " + SystemText(systemError);
    }
    if (!ok && !temp_.empty()) RemoveFile(temp_);
    // Cleared only after the move or removal, so an interruption until then still finds the
    // temporary.
    if (!temp_.empty()) SetPendingTemporary("");
    temp_.clear();
    target_.clear();
    return ok;
}

void OutputFile::Abandon() {
    if (file_ != nullptr && !isStdout_) std::fclose(file_);
    file_ = nullptr;
    if (!temp_.empty()) {
        RemoveFile(temp_);
        SetPendingTemporary("");
        temp_.clear();
    }
    target_.clear();
}

}  // namespace noise_reducer::cli
