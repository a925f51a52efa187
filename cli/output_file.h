// SPDX-License-Identifier: GPL-2.0-or-later
// The tool's output: standard output, or a file that appears only when the
// run succeeds. A regular file is written to a temporary file in the same
// folder and put in the target's place in one step on Commit; a failed or abandoned run
// removes the temporary and leaves an existing target as it was. Through a
// symbolic link the file it names is replaced, or made where it does not
// exist yet, and the link stays (on Windows the link itself is replaced).
// Devices and pipes named as OUTPUT (/dev/null, a FIFO, NUL) are written
// directly. An interrupted run leaves no temporary
// (RemoveTemporaryOnTerminatingSignals, cli/platform_io.h).
#pragma once

#include <cstdio>
#include <string>

namespace noise_reducer::cli {

class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // Abandons an output that was not committed.
    ~OutputFile();

    // Opens "-" (standard output) or a path. False with *error (one line
    // naming the path and the system's reason) when it cannot be created.
    bool Open(const std::string& path, std::string* error);

    // Where to write; valid between Open and Commit or Abandon.
    FILE* file() const { return file_; }

    // "stdout" or the path, for messages.
    const std::string& name() const { return name_; }

    // True when the output goes through a temporary file, so that nothing of
    // a failed run reaches the target.
    bool isAtomic() const { return !temp_.empty(); }

    // Flushes, syncs and closes the file and renames the temporary over the
    // target. False with *error when any step fails; the temporary is gone
    // then and an existing target unchanged.
    bool Commit(std::string* error);

    // Closes and removes the temporary; an existing target stays as it was.
    void Abandon();

private:
    FILE* file_ = nullptr;
    bool isStdout_ = false;
    std::string name_;
    std::string target_;  // the path renamed over; empty when written directly
    std::string temp_;    // the temporary file; empty when written directly
};

}  // namespace noise_reducer::cli
