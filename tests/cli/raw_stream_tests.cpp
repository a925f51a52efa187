// SPDX-License-Identifier: GPL-2.0-or-later
// Raw streams through the library, from files, pipes and streams without a
// descriptor (memory): the same bytes for every worker count, workers
// started only as frames need them, a truncated last frame, and a file read
// from where its descriptor stands; and how many workers a stream may have.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cli/exit_status.h"
#include "cli/filter_settings.h"
#include "cli/first_frames.h"
#include "cli/frame_filter.h"
#include "cli/frame_memory.h"
#include "cli/platform_io.h"
#include "cli/raw_run.h"
#include "cli/raw_stream.h"
#include "tests/cli/test_support.h"
#include "tests/support/noisy_frame.h"

using namespace noise_reducer;

namespace {

using namespace clitest;

struct StreamRun {
    cli::RawStreamResult result;
    std::vector<uint8_t> output;
};

enum class Source {
    kFile,    // a regular file: read by the workers at the frames' offsets
    kPipe,    // a pipe: read(2) in order
    kMemory,  // no descriptor: stdio
};

const char* SourceName(Source s) { return s == Source::kFile ? "file" : s == Source::kPipe ? "pipe" : "memory"; }

std::vector<uint8_t> ReadAll(FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::vector<uint8_t> bytes;
    int c;
    while ((c = std::fgetc(f)) != EOF) bytes.push_back(uint8_t(c));
    return bytes;
}

// Runs the stream from the source into a temporary file (write(2) on its
// descriptor), or from memory into memory (stdio only). A file input starts
// `skip` bytes into the file, where its descriptor's offset is.
StreamRun RunStream(const std::vector<uint8_t>& input, const cli::RawStreamOptions& options, Source source,
                    size_t skip = 0, off_t* offsetAfter = nullptr) {
    StreamRun run;
    if (source == Source::kMemory) {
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
    FILE* out = std::tmpfile();
    EXPECT_TRUE(out != nullptr);
    if (out == nullptr) return run;
    if (source == Source::kFile) {
        FILE* in = std::tmpfile();
        EXPECT_TRUE(in != nullptr);
        if (in == nullptr) return run;
        const std::vector<uint8_t> before(skip, 0xA5);
        if (skip > 0) {
            EXPECT_EQ(std::fwrite(before.data(), 1, skip, in), skip);
        }
        if (!input.empty()) {
            EXPECT_EQ(std::fwrite(input.data(), 1, input.size(), in), input.size());
        }
        std::fflush(in);
        EXPECT_EQ(std::fseek(in, long(skip), SEEK_SET), 0);
        cli::ProcessRawStream(in, out, options, &run.result);
        if (offsetAfter != nullptr) *offsetAfter = lseek(fileno(in), 0, SEEK_CUR);
        std::fclose(in);
    } else {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        // The feeder writes the whole input and closes its end; the stream
        // ends there.
        std::thread feeder([&] {
            size_t done = 0;
            while (done < input.size()) {
                const ssize_t n = write(fds[1], input.data() + done, input.size() - done);
                if (n <= 0) break;
                done += size_t(n);
            }
            close(fds[1]);
        });
        FILE* in = fdopen(fds[0], "rb");
        EXPECT_TRUE(in != nullptr);
        cli::ProcessRawStream(in, out, options, &run.result);
        feeder.join();
        std::fclose(in);
    }
    run.output = ReadAll(out);
    std::fclose(out);
    return run;
}

// `count` frames of random bytes back to back (seeds firstSeed, firstSeed +
// 1, ...), and what the tool writes for them at the default thresholds.
struct FrameStream {
    std::vector<uint8_t> input, filtered;
};

FrameStream RandomStream(uint32_t w, uint32_t h, uint32_t count, uint32_t firstSeed) {
    FrameStream s;
    for (uint32_t i = 0; i < count; ++i) {
        const std::vector<uint8_t> frame = PatchFrame(w, h, firstSeed + i);
        const std::vector<uint8_t> filtered = ExpectedFrame(frame, w, h, 16, 32, false);
        s.input.insert(s.input.end(), frame.begin(), frame.end());
        s.filtered.insert(s.filtered.end(), filtered.begin(), filtered.end());
    }
    return s;
}

// What a stream that ends `got` bytes into frame `frame` (from 1) reports
// after its input's name.
std::string EndsInsideFrame(size_t frame, size_t got, size_t frameBytes) {
    return "the stream ends inside frame " + std::to_string(frame) + " after " + std::to_string(got) + " of its " +
           std::to_string(frameBytes) + " bytes";
}

TEST(RawStream, EveryWorkerCountGivesTheSameBytesAndStartsOnlyTheWorkersNeeded) {
    const uint32_t w = 7, h = 5;
    const size_t frameBytes = 4 * w * h;
    // Every frame different, so that a slot reused with stale bytes, a frame
    // written twice or out of order shows.
    const auto [stream, want] = RandomStream(w, h, 41, 300);
    // Fewer frames than threads, about as many, more than every slot holds;
    // each whole and with a truncated last frame.
    for (size_t frames : {size_t(0), size_t(1), size_t(2), size_t(3), size_t(15), size_t(40)}) {
        for (size_t tail : {size_t(0), size_t(1), frameBytes - 1}) {
            std::vector<uint8_t> input(stream.begin(), stream.begin() + frames * frameBytes + tail);
            const std::vector<uint8_t> expected(want.begin(), want.begin() + frames * frameBytes);
            for (unsigned threads : {1u, 2u, 7u, 16u}) {
                for (Source source : {Source::kFile, Source::kPipe, Source::kMemory}) {
                    cli::RawStreamOptions options;
                    options.width = w;
                    options.height = h;
                    options.filter.threads = threads;
                    options.inputName = "in";
                    const StreamRun run = RunStream(input, options, source);
                    const std::string what = std::to_string(frames) + " frames + " + std::to_string(tail) +
                                             " bytes, --threads " + std::to_string(threads) + ", " + SourceName(source);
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
                        EXPECT_EQ(run.result.error.find("in: " + EndsInsideFrame(frames + 1, tail, frameBytes)), 0u)
                            << what << ": " << run.result.error;
                    }
                }
            }
        }
    }
}

// Frames read before the run (what --auto measured) start the stream, the
// input read on after them (a file from its offset, the frame after them):
// the output is that of the whole stream, also where reading had stopped
// among them (the end, or a frame cut short, says so as if read).
TEST(RawStream, ALeadInStartsTheStream) {
    const uint32_t w = 6, h = 4;
    const size_t frameBytes = 4 * w * h;
    const auto [stream, want] = RandomStream(w, h, 9, 700);
    const struct {
        uint64_t leadInFrames;
        cli::FrameRead end;
        size_t got;
        size_t restFrames;  // frames of the input after the lead-in
        int status;
    } cases[] = {
        {3, cli::FrameRead::kFrame, 0, 6, 0},
        {1, cli::FrameRead::kFrame, 0, 0, 0},
        {2, cli::FrameRead::kEnd, 0, 0, 0},
        {0, cli::FrameRead::kEnd, 0, 0, 0},
        {2, cli::FrameRead::kTruncated, 17, 0, cli::kExitDataError},
        {0, cli::FrameRead::kTruncated, 5, 0, cli::kExitDataError},
    };
    for (const auto& c : cases) {
        for (unsigned threads : {1u, 4u}) {
            for (Source source : {Source::kFile, Source::kPipe, Source::kMemory}) {
                std::vector<cli::FrameBlock> leadIn;
                for (uint64_t i = 0; i < c.leadInFrames; ++i) {
                    leadIn.push_back(cli::NewFrameBlock(frameBytes));
                    std::memcpy(leadIn.back().get(), stream.data() + i * frameBytes, frameBytes);
                }
                cli::RawStreamOptions options;
                options.width = w;
                options.height = h;
                options.filter.threads = threads;
                options.inputName = "in";
                options.leadIn = leadIn.data();
                options.leadInFrames = c.leadInFrames;
                options.leadInEnd = c.end;
                options.leadInGot = c.got;
                const size_t first = size_t(c.leadInFrames) * frameBytes;
                const std::vector<uint8_t> rest(stream.begin() + first,
                                                stream.begin() + first + c.restFrames * frameBytes);
                const StreamRun run = RunStream(rest, options, source);
                const size_t frames = size_t(c.leadInFrames) + c.restFrames;
                const std::string what = std::to_string(c.leadInFrames) + " frames led in, then " +
                                         std::to_string(c.restFrames) + ", --threads " + std::to_string(threads) +
                                         ", " + SourceName(source);
                EXPECT_EQ(run.output, std::vector<uint8_t>(want.begin(), want.begin() + frames * frameBytes)) << what;
                EXPECT_EQ(run.result.framesWritten, frames) << what;
                EXPECT_EQ(run.result.status, c.status) << what << ": " << run.result.error;
                if (c.end == cli::FrameRead::kTruncated) {
                    EXPECT_EQ(run.result.error.find("in: " + EndsInsideFrame(frames + 1, c.got, frameBytes)), 0u)
                        << what << ": " << run.result.error;
                }
            }
        }
    }
}

TEST(RawStream, AFileIsReadFromItsOffsetAndLeftWhereTheStreamEnded) {
    const uint32_t w = 5, h = 3;
    const size_t frameBytes = 4 * w * h;
    const auto [stream, want] = RandomStream(w, h, 9, 900);
    for (size_t tail : {size_t(0), size_t(7)}) {
        std::vector<uint8_t> input(stream);
        input.resize(stream.size() + tail, 3);
        for (unsigned threads : {1u, 4u}) {
            cli::RawStreamOptions options;
            options.width = w;
            options.height = h;
            options.filter.threads = threads;
            off_t after = -1;
            const StreamRun run = RunStream(input, options, Source::kFile, 13, &after);
            const std::string what = "tail " + std::to_string(tail) + ", --threads " + std::to_string(threads);
            EXPECT_EQ(run.output, want) << what;
            EXPECT_EQ(run.result.status, tail == 0 ? 0 : cli::kExitDataError) << what;
            EXPECT_EQ(after, off_t(13 + input.size())) << what;
            if (tail != 0) {
                EXPECT_NE(run.result.error.find(EndsInsideFrame(10, 7, frameBytes)), std::string::npos)
                    << what << ": " << run.result.error;
            }
        }
    }
}

TEST(RawWorkerCount, AsManyAsTheThreadsAndTheBudgetAllowAndNeverNone) {
    // With the default budget of 2 GiB: a 1920x1080 worker costs 16834560
    // bytes (its two frames and 245760 bytes of work buffers), so 127 fit;
    // a 7680x4320 one costs 265943040 bytes, so 8 fit.
    struct Case {
        uint32_t width, height;
        unsigned threads;
        uint64_t budget;
        unsigned want;
    } worked[] = {
        {1920, 1080, 64, cli::kDefaultRawMemoryBudget, 64},
        {1920, 1080, 1024, cli::kDefaultRawMemoryBudget, 127},
        {7680, 4320, 16, cli::kDefaultRawMemoryBudget, 8},
        // 0 threads: not given, the default count
        {7680, 4320, 0, cli::kDefaultRawMemoryBudget, std::min(cli::DefaultThreadCount(), 8u)},
        {7, 5, 16, 0, 1},  // no budget at all: still one worker
    };
    for (const Case& c : worked) {
        cli::RawStreamOptions o;
        o.width = c.width;
        o.height = c.height;
        o.filter.threads = c.threads;
        o.memoryBudget = c.budget;
        EXPECT_EQ(cli::RawWorkerCount(o, 4 * uint64_t(c.width) * c.height), c.want)
            << c.width << "x" << c.height << ", " << c.threads << " threads, budget " << c.budget;
    }

    // Around whole multiples of a worker's cost: its work buffers and the
    // frames it keeps in flight.
    const uint32_t w = 640, h = 480;
    const uint64_t frameBytes = 4 * uint64_t(w) * h;
    const uint64_t perWorker = cli::FrameFilter::BytesFor(w, h) + cli::kSlotsPerWorker * frameBytes;
    struct Edge {
        unsigned threads;
        uint64_t budget;
        unsigned want;
    } edges[] = {
        {8, 3 * perWorker, 3},      // room for three
        {8, 3 * perWorker - 1, 2},  // a byte short of three
        {8, perWorker - 1, 1},      // not room for one: one all the same
        {8, 8 * perWorker, 8},      // room for every thread
        {3, 8 * perWorker, 3},      // fewer threads than room
        {1, 8 * perWorker, 1},
    };
    for (const Edge& e : edges) {
        cli::RawStreamOptions o;
        o.width = w;
        o.height = h;
        o.filter.threads = e.threads;
        o.memoryBudget = e.budget;
        EXPECT_EQ(cli::RawWorkerCount(o, frameBytes), e.want)
            << e.threads << " threads, budget " << e.budget << " for workers of " << perWorker << " bytes";
    }
}

// A file's first frames measured where they lie (through a mapping) and read
// (in pieces on every thread) give the same thresholds and say the same of
// where the file ends; only frames read are taken, and the file is left
// where each way says: as it was, or after the frames taken.
TEST(FirstFrames, MeasuredInTheFileOrReadAlike) {
    const uint32_t w = 640, h = 480;  // 1.2 MB frames: more than one piece
    const size_t frameBytes = 4 * w * h;
    std::vector<uint8_t> stream;
    for (double sigma : {3.0, 9.0, 5.0, 14.0}) {
        const std::vector<uint8_t> frame =
            testsupport::NoisyFrame(w, h, sigma, uint32_t(stream.size() / frameBytes) + 1, {60.0, 40.0, 24, 20, false});
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    const size_t skip = 13;
    const struct {
        size_t bytes;
        uint64_t count;
        cli::FrameRead end;
    } cases[] = {
        {stream.size(), 3, cli::FrameRead::kFrame},
        {2 * frameBytes + 100, 2, cli::FrameRead::kTruncated},
        {frameBytes, 1, cli::FrameRead::kEnd},
        {50, 0, cli::FrameRead::kTruncated},
        {0, 0, cli::FrameRead::kEnd},
    };
    for (const auto& c : cases) {
        for (unsigned threads : {1u, 4u}) {
            const std::string what = std::to_string(c.bytes) + " bytes, " + std::to_string(threads) + " threads";
            FILE* in = std::tmpfile();
            ASSERT_NE(in, nullptr);
            const std::vector<uint8_t> before(skip, 0xA5);
            ASSERT_EQ(std::fwrite(before.data(), 1, skip, in), skip);
            ASSERT_EQ(std::fwrite(stream.data(), 1, c.bytes, in), c.bytes);
            std::fflush(in);
            cli::FirstFrames first[2];  // measured in the file, read
            off_t after[2];
            for (int read = 0; read < 2; ++read) {
                ASSERT_EQ(lseek(fileno(in), off_t(skip), SEEK_SET), off_t(skip));
                std::string error;
                ASSERT_TRUE(cli::ReadFirstFrames(in, "in", w, h, frameBytes, threads, &first[read], &error, read == 0))
                    << error;
                after[read] = lseek(fileno(in), 0, SEEK_CUR);
            }
            std::fclose(in);
            const size_t partial = c.end == cli::FrameRead::kTruncated ? c.bytes - c.count * frameBytes : 0;
            EXPECT_FALSE(first[0].taken) << what;
            EXPECT_EQ(after[0], off_t(skip)) << what;
            EXPECT_TRUE(first[1].taken) << what;
            EXPECT_EQ(after[1], off_t(skip + c.count * frameBytes + partial)) << what;
            for (const cli::FirstFrames& f : first) {
                EXPECT_EQ(f.count, c.count) << what;
                EXPECT_EQ(f.end, c.end) << what;
                if (c.end == cli::FrameRead::kTruncated) {
                    EXPECT_EQ(f.got, partial) << what;
                }
                EXPECT_EQ(f.found.frames, c.count) << what;
            }
            EXPECT_EQ(first[0].found.estimate.sigma, first[1].found.estimate.sigma) << what;
            EXPECT_EQ(first[0].found.pair.low, first[1].found.pair.low) << what;
            EXPECT_EQ(first[0].found.pair.high, first[1].found.pair.high) << what;
            ASSERT_EQ(first[1].frames.size(), c.count) << what;
            for (uint64_t i = 0; i < c.count; ++i) {
                EXPECT_EQ(std::memcmp(first[1].frames[i].get(), stream.data() + i * frameBytes, frameBytes), 0) << what;
            }
        }
    }
}

// A read of a mapped file whose page went away (the file shortened
// meanwhile) ends the guarded work, not the process; reads of the pages
// still there go on as usual.
TEST(FirstFrames, AMappedFileShortenedMeanwhileIsAFailedReadNotACrash) {
    const long page = sysconf(_SC_PAGESIZE);
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    const std::vector<uint8_t> bytes(size_t(3 * page), 7);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    std::fflush(file);
    cli::FileView view;
    if (!cli::MapFileView(fileno(file), 0, bytes.size(), &view)) GTEST_SKIP() << "files are not mapped here";
    ASSERT_EQ(ftruncate(fileno(file), off_t(page)), 0);
    struct Look {
        const uint8_t* at;
        uint8_t seen;
    };
    auto look = [](void* l) {
        Look* k = static_cast<Look*>(l);
        k->seen = *static_cast<const volatile uint8_t*>(k->at);
    };
    {
        const cli::MappedReadGuard guard;
        Look kept{view.bytes, 0}, gone{view.bytes + 2 * page, 0};
        EXPECT_TRUE(cli::RunMappedRead(look, &kept));
        EXPECT_EQ(kept.seen, 7);
        EXPECT_FALSE(cli::RunMappedRead(look, &gone));
        EXPECT_TRUE(cli::RunMappedRead(look, &kept));
    }
    cli::UnmapFileView(&view);
    std::fclose(file);
}

}  // namespace
