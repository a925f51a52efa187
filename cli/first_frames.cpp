// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/first_frames.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <system_error>
#include <thread>

#include "cli/raw_run.h"

namespace noise_reducer::cli {
namespace {

// A regular file's frames are read in pieces of this many bytes, by every
// thread at once, so that the first frames are in memory as fast as the
// workers would have read them.
constexpr size_t kPieceBytes = size_t(1) << 20;

// One frame's read and its estimate.
struct FrameResult {
    FrameRead how = FrameRead::kEnd;  // frames past where an in-order read stopped stay unread
    size_t got = 0;
    int systemError = 0;
    NoiseEstimate estimate{};
};

// Runs work(thread) on this thread (thread 0) and on up to threads - 1 more,
// as many as the system gives; each takes tasks from a shared counter.
template <typename Work>
void OnThreads(unsigned threads, Work work) {
    std::vector<std::thread> helpers;
    for (unsigned t = 1; t < threads; ++t) {
        try {
            helpers.emplace_back(work, t);
        } catch (const std::system_error&) {
            break;
        }
    }
    work(0u);
    for (std::thread& t : helpers) t.join();
}

// Reads the frames of a regular file from `offset`, piece by piece on every
// thread; the thread that reads the last piece of a frame read whole
// measures it (measure(frame, thread)), so that measuring overlaps the
// reading. A frame with a piece not read whole is read again from its start
// alone, to tell the end of the input, a frame cut short (and after how
// many bytes) and a read error apart exactly as a reader in order would, and
// is left unmeasured.
template <typename Measure>
void ReadFramesAt(int fd, uint64_t offset, size_t frameBytes, unsigned threads, std::vector<FrameBlock>* frames,
                  std::vector<FrameResult>* results, Measure measure) {
    const size_t count = frames->size();
    const size_t pieces = (frameBytes + kPieceBytes - 1) / kPieceBytes;
    std::vector<std::atomic<size_t>> done(count), short_(count);  // pieces read, and of them not whole
    std::atomic<size_t> next{0};
    OnThreads(threads, [&](unsigned thread) {
        for (size_t p; (p = next.fetch_add(1)) < pieces * count;) {
            const size_t frame = p / pieces, at = (p % pieces) * kPieceBytes;
            size_t got = 0;
            int systemError = 0;
            if (ReadRawFrameAt(fd, offset + frame * uint64_t(frameBytes) + at, (*frames)[frame].get() + at,
                               std::min(kPieceBytes, frameBytes - at), &got, &systemError) != FrameRead::kFrame) {
                short_[frame].fetch_add(1);
            }
            // The last piece's thread sees every piece's bytes (acquire and
            // release on the count).
            if (done[frame].fetch_add(1, std::memory_order_acq_rel) + 1 == pieces && short_[frame].load() == 0) {
                (*results)[frame].how = FrameRead::kFrame;
                measure(frame, thread);
            }
        }
    });
    for (size_t frame = 0; frame < count; ++frame) {
        FrameResult& r = (*results)[frame];
        if (short_[frame].load() == 0) continue;
        r.how = ReadRawFrameAt(fd, offset + frame * uint64_t(frameBytes), (*frames)[frame].get(), frameBytes, &r.got,
                               &r.systemError);
        if (r.how != FrameRead::kFrame) return;  // the stream ends here
    }
}

// One frame measured where it lies in a mapped file (RunMappedRead's work).
struct MappedFrame {
    const uint8_t* frame;
    uint32_t width, height;
    float* scratch;
    NoiseEstimate* estimate;
};

void MeasureMappedFrame(void* work) {
    const MappedFrame* m = static_cast<const MappedFrame*>(work);
    *m->estimate = MeasureFrame(m->frame, m->width, m->height, m->scratch);
}

// A regular file's first frames measured where they lie, through a mapping,
// one a thread: true with *first filled (nothing taken), false where the
// file cannot be mapped or a page of it went away meanwhile (then nothing
// is filled).
bool MeasureInFile(int fd, uint64_t offset, uint64_t size, uint32_t width, uint32_t height, uint64_t frameBytes,
                   unsigned threads, FirstFrames* first) {
    const unsigned wanted = AutoFrameCount(frameBytes);
    const uint64_t rest = size > offset ? size - offset : 0;
    const unsigned count = unsigned(std::min<uint64_t>(wanted, rest / frameBytes));
    NoiseEstimate estimates[kAutoFrames] = {};
    if (count > 0) {
        threads = std::min(threads, count);
        std::vector<float> scratch;
        FileView view;
        try {
            scratch.resize(size_t(threads) * kNoiseEstimateScratchValues);
        } catch (const std::bad_alloc&) {
            return false;
        }
        if (!MapFileView(fd, offset, size_t(count * frameBytes), &view)) return false;
        std::atomic<unsigned> next{0};
        std::atomic<bool> lost{false};
        const MappedReadGuard guard;
        OnThreads(threads, [&](unsigned thread) {
            for (unsigned i; (i = next.fetch_add(1)) < count;) {
                MappedFrame work{view.bytes + i * frameBytes, width, height,
                                 scratch.data() + thread * kNoiseEstimateScratchValues, &estimates[i]};
                if (!RunMappedRead(MeasureMappedFrame, &work)) lost = true;
            }
        });
        UnmapFileView(&view);
        if (lost) return false;
    }
    first->count = count;
    first->taken = false;
    first->frames.clear();
    if (count < wanted) {
        const uint64_t partial = rest - count * frameBytes;
        first->end = partial == 0 ? FrameRead::kEnd : FrameRead::kTruncated;
        first->got = size_t(partial);
    }
    first->found = ThresholdsOfEstimates(estimates, count);
    return true;
}

// Memory for `wanted` frames and the work of measuring them: false when
// it cannot be had.
bool Allocate(unsigned wanted, size_t frameBytes, unsigned threads, FirstFrames* first,
              std::vector<FrameResult>* results, std::vector<std::vector<float>>* scratch,
              std::vector<NoiseEstimate>* estimates) {
    try {
        results->resize(wanted);
        estimates->reserve(wanted);
        scratch->assign(threads, std::vector<float>(kNoiseEstimateScratchValues));
        first->frames.clear();
        first->frames.reserve(wanted);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (unsigned i = 0; i < wanted; ++i) {
        first->frames.push_back(NewFrameBlock(frameBytes));
        if (!first->frames.back()) {
            first->frames.clear();
            return false;
        }
    }
    return true;
}

}  // namespace

bool ReadFirstFrames(FILE* in, const std::string& inputName, uint32_t width, uint32_t height, uint64_t frameBytes,
                     unsigned threads, FirstFrames* first, std::string* error, bool mapFiles) {
    const unsigned wanted = AutoFrameCount(frameBytes);
    threads = std::max(1u, threads);
    const int fd = fileno(in);
    uint64_t offset = 0, size = 0;
    const bool positional = RegularFileOffset(in, &offset, &size);
    if (positional && mapFiles && MeasureInFile(fd, offset, size, width, height, frameBytes, threads, first)) {
        return true;
    }
    std::vector<FrameResult> results;
    std::vector<std::vector<float>> scratch;
    std::vector<NoiseEstimate> estimates;
    if (!Allocate(wanted, size_t(frameBytes), threads, first, &results, &scratch, &estimates)) {
        *error = inputName + ": " + FramesOutOfMemoryText();
        return false;
    }
    std::vector<char> measured(wanted, 0);
    auto measure = [&](size_t frame, unsigned thread) {
        results[frame].estimate = MeasureFrame(first->frames[frame].get(), width, height, scratch[thread].data());
        measured[frame] = 1;
    };
    if (positional) {
        ReadFramesAt(fd, offset, size_t(frameBytes), threads, &first->frames, &results, measure);
    } else {
        // Not seekable: read in order.
        for (unsigned i = 0; i < wanted; ++i) {
            FrameResult& r = results[i];
            r.how = ReadRawFrame(in, first->frames[i].get(), size_t(frameBytes), &r.got, &r.systemError);
            if (r.how != FrameRead::kFrame) break;
        }
    }
    // The frames read whole and not measured yet, one a thread.
    std::vector<unsigned> pending;
    for (unsigned i = 0; i < wanted && results[i].how == FrameRead::kFrame; ++i)
        if (!measured[i]) pending.push_back(i);
    std::atomic<size_t> next{0};
    if (!pending.empty()) {
        OnThreads(std::min(threads, unsigned(pending.size())), [&](unsigned t) {
            for (size_t i; (i = next.fetch_add(1)) < pending.size();) measure(pending[i], t);
        });
    }
    // The stream is its frames up to the first that is not whole.
    unsigned count = 0;
    while (count < wanted && results[count].how == FrameRead::kFrame) ++count;
    if (count < wanted) {
        first->end = results[count].how;
        first->got = results[count].got;
        first->systemError = results[count].systemError;
    }
    first->frames.resize(count);
    first->count = count;
    first->taken = true;
    for (unsigned i = 0; i < count; ++i) estimates.push_back(results[i].estimate);
    first->found = ThresholdsOfEstimates(estimates.data(), count);
    if (positional) {
        const size_t partial = first->end == FrameRead::kTruncated ? first->got : 0;
        SeekFile(fd, offset + count * frameBytes + partial);
    }
    return true;
}

}  // namespace noise_reducer::cli
