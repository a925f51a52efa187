#include "cli/raw_stream.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "cli/frame_filter.h"
#include "cli/options.h"

namespace cli {
namespace {

// Frames in flight per worker: one being filtered and one read ahead or
// waiting to be written.
constexpr unsigned kSlotsPerWorker = 2;

std::string TruncationText(const RawStreamOptions& o, uint64_t frameIndex, size_t got, uint64_t frameBytes) {
    std::string text = o.inputName + ": the stream ends inside frame " + std::to_string(frameIndex + 1) +
                       " after " + std::to_string(got) + " of its " + std::to_string(frameBytes) + " bytes";
    if (frameIndex == 0) return text + " (no complete frame before it)";
    return text + " (the " + std::to_string(frameIndex) + " complete frame" + (frameIndex == 1 ? "" : "s") +
           " before it were filtered)";
}

std::string ReadErrorText(const RawStreamOptions& o, uint64_t frameIndex, int systemError) {
    return o.inputName + ": cannot read frame " + std::to_string(frameIndex + 1) + ": " + std::strerror(systemError);
}

std::string WriteErrorText(const RawStreamOptions& o, uint64_t frameIndex, int systemError) {
    return o.outputName + ": cannot write frame " + std::to_string(frameIndex + 1) + ": " +
           std::strerror(systemError);
}

// What reading stopped on, for the final message.
struct ReadStop {
    FrameRead how = FrameRead::kEnd;
    uint64_t frameIndex = 0;
    size_t got = 0;
    int systemError = 0;
};

void Finish(const RawStreamOptions& o, uint64_t frameBytes, const ReadStop& stop, RawStreamResult* r) {
    if (r->status != 0) return;  // a write error already said what went wrong
    if (stop.how == FrameRead::kTruncated) {
        r->status = kExitDataError;
        r->error = TruncationText(o, stop.frameIndex, stop.got, frameBytes);
    } else if (stop.how == FrameRead::kError) {
        r->status = kExitDataError;
        r->error = ReadErrorText(o, stop.frameIndex, stop.systemError);
    }
}

void RunSequential(FILE* in, FILE* out, const RawStreamOptions& o, size_t frameBytes, RawStreamResult* r) {
    r->workers = 1;
    FrameFilter filter;
    std::vector<uint8_t> frame;
    std::string error;
    bool allocated = filter.Allocate(o.width, o.height, &error);
    if (allocated) {
        try {
            frame.resize(frameBytes);
        } catch (const std::bad_alloc&) {
            allocated = false;
            error = "out of memory for a " + std::to_string(o.width) + "x" + std::to_string(o.height) + " frame";
        }
    }
    if (!allocated) {
        r->status = kExitDataError;
        r->error = error;
        return;
    }
    ReadStop stop;
    for (uint64_t i = 0;; ++i) {
        stop.frameIndex = i;
        stop.how = ReadRawFrame(in, frame.data(), frameBytes, &stop.got, &stop.systemError);
        if (stop.how != FrameRead::kFrame) break;
        filter.Filter(frame.data(), o.lowThreshold, o.highThreshold, o.bottomUp);
        int systemError = 0;
        if (!WriteRawFrame(out, frame.data(), frameBytes, &systemError)) {
            r->status = kExitDataError;
            r->error = WriteErrorText(o, i, systemError);
            return;
        }
        r->framesWritten = i + 1;
        if (o.progress != nullptr) o.progress(o.progressContext, r->framesWritten);
    }
    Finish(o, frameBytes, stop, r);
}

// The reader (the calling thread) fills slots in frame order, the workers
// filter them in that order, a writer thread writes them in that order and
// frees the slots. Frame i lives in slot i % slots.size(); it may be read
// once frame i - slots.size() has been written.
class Pipeline {
public:
    Pipeline(FILE* in, FILE* out, const RawStreamOptions& o, size_t frameBytes)
        : in_(in), out_(out), o_(o), frameBytes_(frameBytes) {}

    // False when the memory cannot be had.
    bool Allocate(unsigned workers, std::string* error) {
        filters_.resize(workers);
        for (FrameFilter& f : filters_) {
            if (!f.Allocate(o_.width, o_.height, error)) return false;
        }
        try {
            slots_.resize(size_t(workers) * kSlotsPerWorker);
            for (std::vector<uint8_t>& s : slots_) s.resize(frameBytes_);
            done_.assign(slots_.size(), 0);
        } catch (const std::bad_alloc&) {
            *error = "out of memory for the frames in flight";
            return false;
        }
        return true;
    }

    // False when the threads could not be started; nothing was read then.
    bool Run(RawStreamResult* r) {
        std::vector<std::thread> threads;
        bool started = true;
        try {
            threads.emplace_back(&Pipeline::WriterLoop, this, r);
            for (FrameFilter& f : filters_) threads.emplace_back(&Pipeline::WorkerLoop, this, &f);
        } catch (const std::system_error&) {
            started = false;
        }
        if (!started) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                stopped_ = true;
            }
            changed_.notify_all();
            for (std::thread& t : threads) t.join();
            return false;
        }
        ReadStop stop = ReaderLoop();
        for (std::thread& t : threads) t.join();
        r->workers = unsigned(filters_.size());
        Finish(o_, frameBytes_, stop, r);
        return true;
    }

private:
    ReadStop ReaderLoop() {
        ReadStop stop;
        for (uint64_t i = 0;; ++i) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [&] { return stopped_ || i - written_ < slots_.size(); });
                if (stopped_) {
                    stop.how = FrameRead::kEnd;  // the writer failed and said why
                    break;
                }
            }
            stop.frameIndex = i;
            stop.how = ReadRawFrame(in_, slots_[i % slots_.size()].data(), frameBytes_, &stop.got, &stop.systemError);
            if (stop.how != FrameRead::kFrame) break;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                read_ = i + 1;
            }
            changed_.notify_all();
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            readingDone_ = true;
        }
        changed_.notify_all();
        return stop;
    }

    void WorkerLoop(FrameFilter* filter) {
        for (;;) {
            uint64_t i;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [&] { return stopped_ || claimed_ < read_ || readingDone_; });
                if (stopped_ || claimed_ == read_) return;  // stopped, or everything read is taken
                i = claimed_++;
            }
            filter->Filter(slots_[i % slots_.size()].data(), o_.lowThreshold, o_.highThreshold, o_.bottomUp);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                done_[i % slots_.size()] = 1;
            }
            changed_.notify_all();
        }
    }

    void WriterLoop(RawStreamResult* r) {
        for (uint64_t i = 0;; ++i) {
            const size_t slot = i % slots_.size();
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [&] { return stopped_ || done_[slot] || (readingDone_ && i == read_); });
                if (stopped_ || !done_[slot]) return;
            }
            int systemError = 0;
            const bool ok = WriteRawFrame(out_, slots_[slot].data(), frameBytes_, &systemError);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (ok) {
                    done_[slot] = 0;
                    written_ = i + 1;
                    r->framesWritten = written_;
                } else {
                    stopped_ = true;
                    r->status = kExitDataError;
                    r->error = WriteErrorText(o_, i, systemError);
                }
            }
            changed_.notify_all();
            if (!ok) return;
            if (o_.progress != nullptr) o_.progress(o_.progressContext, i + 1);
        }
    }

    FILE* const in_;
    FILE* const out_;
    const RawStreamOptions& o_;
    const size_t frameBytes_;
    std::vector<FrameFilter> filters_;
    std::vector<std::vector<uint8_t>> slots_;

    std::mutex mutex_;
    std::condition_variable changed_;
    // Guarded by mutex_:
    std::vector<char> done_;  // slot filtered, waiting to be written
    uint64_t read_ = 0;       // frames [0, read_) are in their slots
    uint64_t claimed_ = 0;    // frames [0, claimed_) were taken by workers
    uint64_t written_ = 0;    // frames [0, written_) are on the output
    bool readingDone_ = false;
    bool stopped_ = false;    // a write failed: everyone stops
};

}  // namespace

FrameRead ReadRawFrame(FILE* in, uint8_t* frame, size_t frameBytes, size_t* got, int* systemError) {
    errno = 0;
    *got = std::fread(frame, 1, frameBytes, in);
    if (*got == frameBytes) return FrameRead::kFrame;
    if (std::ferror(in)) {
        *systemError = errno != 0 ? errno : EIO;
        return FrameRead::kError;
    }
    return *got == 0 ? FrameRead::kEnd : FrameRead::kTruncated;
}

bool WriteRawFrame(FILE* out, const uint8_t* frame, size_t frameBytes, int* systemError) {
    errno = 0;
    if (std::fwrite(frame, 1, frameBytes, out) == frameBytes && std::fflush(out) == 0) return true;
    *systemError = errno != 0 ? errno : EIO;
    return false;
}

void ProcessRawStream(FILE* in, FILE* out, const RawStreamOptions& o, RawStreamResult* r) {
    *r = RawStreamResult{};
    uint64_t frameBytes = 0;
    std::string error;
    if (!FrameBytes(o.width, o.height, o.maxFrameBytes, &frameBytes, &error)) {
        r->status = kExitUsageError;
        r->error = "--size " + std::to_string(o.width) + "x" + std::to_string(o.height) + ": " + error;
        return;
    }
    // Fewer workers for big frames, so that the frames in flight and the
    // workers' buffers stay within the budget.
    const uint64_t perWorker = FrameFilter::BytesFor(o.width, o.height) + kSlotsPerWorker * frameBytes;
    const uint64_t affordable = std::max<uint64_t>(1, o.memoryBudget / perWorker);
    const unsigned workers = unsigned(std::min<uint64_t>(std::max(1u, o.threads), affordable));
    if (workers > 1) {
        std::unique_ptr<Pipeline> pipeline(new Pipeline(in, out, o, size_t(frameBytes)));
        if (!pipeline->Allocate(workers, &error)) {
            r->status = kExitDataError;
            r->error = error;
            return;
        }
        if (pipeline->Run(r)) return;
        // Threads could not be started: nothing was read, go on alone.
    }
    RunSequential(in, out, o, size_t(frameBytes), r);
}

}  // namespace cli
