// SPDX-License-Identifier: GPL-2.0-or-later
// noise-reducer: the command-line tool. Parses the command line, sets the
// CPU level, runs the tool and says in one line on stderr what went wrong.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cli/exit_status.h"
#include "cli/options.h"
#include "cli/platform_io.h"
#include "cli/tool.h"

using namespace noise_reducer;

namespace {

const char kProgram[] = "noise-reducer";

struct Console {
    bool quiet = false;
    bool showProgress = false;
    bool progressShown = false;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lastShown{};
    uint64_t lastFrames = 0;

    // Called after every frame; redraws the line at most four times a second.
    void ShowProgress(uint64_t frames, bool final) {
        lastFrames = frames;
        const auto now = std::chrono::steady_clock::now();
        if (!final && progressShown && now - lastShown < std::chrono::milliseconds(250)) return;
        const double seconds = std::chrono::duration<double>(now - start).count();
        std::fprintf(stderr, "\r%s: %llu frames, %.1f frames/s ", kProgram, static_cast<unsigned long long>(frames),
                     seconds > 0 ? double(frames) / seconds : 0.0);
        lastShown = now;
        progressShown = true;
    }
    void EndProgress() {
        if (!progressShown) return;
        ShowProgress(lastFrames, true);
        std::fputc('\n', stderr);
    }
};

void Note(void* context, const std::string& text) {
    Console* console = static_cast<Console*>(context);
    if (console->quiet) return;
    std::fprintf(stderr, "%s: note: %s\n", kProgram, text.c_str());
}

void Thresholds(void* context, const std::string& line) {
    Console* console = static_cast<Console*>(context);
    if (console->quiet) return;
    std::fprintf(stderr, "%s: %s\n", kProgram, line.c_str());
}

void Estimate(void*, const std::string& text) { std::fputs(text.c_str(), stdout); }

void Progress(void* context, uint64_t framesWritten) {
    Console* console = static_cast<Console*>(context);
    if (console->showProgress) console->ShowProgress(framesWritten, false);
}

int Fail(int status, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
    return status;
}

// What went to standard output (--help, --version, --estimate), flushed:
// a report that could not be written is a failure, not a silent success.
int FlushStandardOutput(int status) {
    errno = 0;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
    return Fail(cli::kExitDataError, std::string("stdout: cannot write: ") + std::strerror(errno != 0 ? errno : EIO));
}

}  // namespace

int main(int argc, char** argv) {
    cli::Options options;
    std::string error;
    const std::vector<std::string> arguments = cli::CommandLineArguments(argc, argv);
    std::vector<const char*> words;
    for (const std::string& a : arguments) words.push_back(a.c_str());
    const cli::ParseOutcome outcome = cli::ParseArguments(int(words.size()), words.data(), &options, &error);
    if (outcome == cli::ParseOutcome::kHelp) {
        std::fputs(cli::UsageText().c_str(), stdout);
        return FlushStandardOutput(cli::kExitOk);
    }
    if (outcome == cli::ParseOutcome::kUsageError) return Fail(cli::kExitUsageError, error);
    const int cpuStatus = cli::ApplyCpuLevel(options, &error);
    if (cpuStatus != cli::kExitOk) return Fail(cpuStatus, error);
    if (outcome == cli::ParseOutcome::kVersion) {
        std::fputs(cli::VersionText().c_str(), stdout);
        return FlushStandardOutput(cli::kExitOk);
    }

    // A closed pipe on the output and a write past the file-size limit
    // (ulimit -f) are write errors with a message, as a full disk is, not a
    // silent death; an interrupted run removes its temporary file.
    cli::PrepareStandardStreams();
    cli::RemoveTemporaryOnTerminatingSignals();

    Console console;
    console.quiet = options.quiet;
    console.showProgress = options.raw && !options.quiet && !options.estimateOnly && cli::StandardErrorIsTerminal();
    cli::Reporter reporter;
    reporter.note = Note;
    reporter.progress = Progress;
    reporter.thresholds = Thresholds;
    reporter.estimate = Estimate;
    reporter.context = &console;
    const int status = cli::RunTool(options, reporter, &error);
    console.EndProgress();
    if (status != cli::kExitOk) return Fail(status, error);
    return options.estimateOnly ? FlushStandardOutput(cli::kExitOk) : cli::kExitOk;
}
