// Raw streams through the library, on descriptors (files) and on streams
// without one (memory): the same bytes for every worker count, workers
// started only as frames need them, and a truncated last frame.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/raw_stream.h"
#include "tests/cli/test_support.h"

namespace {

using namespace clitest;

struct StreamRun {
    cli::RawStreamResult result;
    std::vector<uint8_t> output;
};

// Runs the stream from a temporary file to a temporary file (read(2) and
// write(2) on their descriptors), or from memory to memory (stdio only).
StreamRun RunStream(const std::vector<uint8_t>& input, const cli::RawStreamOptions& options, bool descriptors) {
    StreamRun run;
    if (descriptors) {
        FILE* in = std::tmpfile();
        FILE* out = std::tmpfile();
        EXPECT_TRUE(in != nullptr && out != nullptr);
        if (in == nullptr || out == nullptr) return run;
        if (!input.empty()) EXPECT_EQ(std::fwrite(input.data(), 1, input.size(), in), input.size());
        std::rewind(in);
        cli::ProcessRawStream(in, out, options, &run.result);
        std::fflush(out);
        std::rewind(out);
        int c;
        while ((c = std::fgetc(out)) != EOF) run.output.push_back(uint8_t(c));
        std::fclose(in);
        std::fclose(out);
        return run;
    }
    std::vector<uint8_t> copy(input);
    copy.push_back(0);  // fmemopen wants at least one byte; the stream is only input.size() long
    FILE* in = input.empty() ? std::fopen("/dev/null", "rb") : fmemopen(copy.data(), input.size(), "rb");
    char* bytes = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&bytes, &size);
    EXPECT_TRUE(in != nullptr && out != nullptr);
    if (in == nullptr || out == nullptr) return run;
    cli::ProcessRawStream(in, out, options, &run.result);
    std::fclose(in);
    std::fclose(out);
    run.output.assign(bytes, bytes + size);
    std::free(bytes);
    return run;
}

TEST(RawStream, EveryWorkerCountGivesTheSameBytesAndStartsOnlyTheWorkersNeeded) {
    const uint32_t w = 7, h = 5;
    const size_t frameBytes = 4 * w * h;
    // Every frame different, so that a slot reused with stale bytes, a frame
    // written twice or out of order shows.
    std::vector<uint8_t> stream, want;
    for (uint32_t i = 0; i < 41; ++i) {
        const std::vector<uint8_t> frame = RandomFrame(w, h, 300 + i);
        const std::vector<uint8_t> filtered = ExpectedFrame(frame, w, h, 16, 32, false);
        stream.insert(stream.end(), frame.begin(), frame.end());
        want.insert(want.end(), filtered.begin(), filtered.end());
    }
    // Fewer frames than threads, about as many, more than every slot holds;
    // each whole and with a truncated last frame.
    for (size_t frames : {size_t(0), size_t(1), size_t(2), size_t(3), size_t(15), size_t(40)}) {
        for (size_t tail : {size_t(0), size_t(1), frameBytes - 1}) {
            std::vector<uint8_t> input(stream.begin(), stream.begin() + frames * frameBytes + tail);
            const std::vector<uint8_t> expected(want.begin(), want.begin() + frames * frameBytes);
            for (unsigned threads : {1u, 2u, 16u}) {
                for (bool descriptors : {true, false}) {
                    cli::RawStreamOptions options;
                    options.width = w;
                    options.height = h;
                    options.threads = threads;
                    options.inputName = "in";
                    const StreamRun run = RunStream(input, options, descriptors);
                    const std::string what = std::to_string(frames) + " frames + " + std::to_string(tail) +
                                             " bytes, --threads " + std::to_string(threads) +
                                             (descriptors ? ", files" : ", memory");
                    EXPECT_EQ(run.output, expected) << what;
                    EXPECT_EQ(run.result.framesWritten, frames) << what;
                    EXPECT_GE(run.result.workers, 1u) << what;
                    EXPECT_LE(run.result.workers, threads) << what;
                    // A worker is started only for a frame that is ready.
                    EXPECT_LE(run.result.workers, std::max<size_t>(1, frames)) << what;
                    if (tail == 0) {
                        EXPECT_EQ(run.result.status, 0) << what << ": " << run.result.error;
                        EXPECT_EQ(run.result.error, "") << what;
                    } else {
                        EXPECT_EQ(run.result.status, cli::kExitDataError) << what;
                        const std::string message = "in: the stream ends inside frame " +
                                                    std::to_string(frames + 1) + " after " + std::to_string(tail) +
                                                    " of its " + std::to_string(frameBytes) + " bytes";
                        EXPECT_EQ(run.result.error.find(message), 0u) << what << ": " << run.result.error;
                    }
                }
            }
        }
    }
}

}  // namespace
