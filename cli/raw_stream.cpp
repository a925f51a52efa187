#include "cli/raw_stream.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "cli/exit_status.h"
#include "cli/frame_filter.h"
#include "cli/frame_limits.h"

namespace noise_reducer::cli {
namespace {

// At most this many bytes in one read(2) or write(2): some systems refuse
// larger counts.
constexpr size_t kMaxTransfer = size_t(1) << 30;

// Frames in flight per worker: one being filtered and one read ahead or
// waiting to be written.
constexpr unsigned kSlotsPerWorker = 2;

std::string TruncationText(const RawStreamOptions& o, uint64_t frameIndex, size_t got, uint64_t frameBytes) {
    std::string text = o.inputName + ": the stream ends inside frame " + std::to_string(frameIndex + 1) + " after " +
                       std::to_string(got) + " of its " + std::to_string(frameBytes) + " bytes";
    if (frameIndex == 0) return text + " (no complete frame before it)";
    return text + " (the " + std::to_string(frameIndex) + " complete frame" + (frameIndex == 1 ? "" : "s") +
           " before it were filtered)";
}

std::string ReadErrorText(const RawStreamOptions& o, uint64_t frameIndex, int systemError) {
    return o.inputName + ": cannot read frame " + std::to_string(frameIndex + 1) + ": " + std::strerror(systemError);
}

std::string WriteErrorText(const RawStreamOptions& o, uint64_t frameIndex, int systemError) {
    return o.outputName + ": cannot write frame " + std::to_string(frameIndex + 1) + ": " + std::strerror(systemError);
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

// Frame memory without a fill: every byte of a slot is written by a read
// before it is filtered or written out (a short read ends the run, and its
// slot is never used after it).
struct FreeBytes {
    void operator()(uint8_t* p) const { std::free(p); }
};
using Block = std::unique_ptr<uint8_t, FreeBytes>;

// A frame of several megabytes is first touched page by page, by the read
// that fills it, from several threads at once: with the system's huge pages
// (2 MiB, where it gives them on request) that is a few hundred times fewer
// page faults.
Block NewBlock(size_t bytes) {
    constexpr size_t kHugePage = size_t(2) << 20;
#ifdef MADV_HUGEPAGE
    if (bytes >= kHugePage) {
        const size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        void* p = nullptr;
        if (rounded < bytes || posix_memalign(&p, kHugePage, rounded) != 0) return Block();
        madvise(p, rounded, MADV_HUGEPAGE);  // only advice: fine if refused
        return Block(static_cast<uint8_t*>(p));
    }
#endif
    return Block(static_cast<uint8_t*>(std::malloc(bytes == 0 ? 1 : bytes)));
}

// Fills the frame by calls of transfer(destination, bytes, done so far),
// which returns what read(2) would; retries on EINTR.
template <typename Transfer>
FrameRead ReadFully(uint8_t* frame, size_t frameBytes, size_t* got, int* systemError, Transfer transfer) {
    *got = 0;
    while (*got < frameBytes) {
        const size_t chunk = std::min<size_t>(frameBytes - *got, kMaxTransfer);
        const ssize_t n = transfer(frame + *got, chunk, *got);
        if (n > 0) {
            *got += size_t(n);
        } else if (n == 0) {
            return *got == 0 ? FrameRead::kEnd : FrameRead::kTruncated;
        } else if (errno != EINTR) {
            *systemError = errno;
            return FrameRead::kError;
        }
    }
    return FrameRead::kFrame;
}

// Reads a frame at a byte offset with pread(2); as ReadRawFrame otherwise.
FrameRead ReadFrameAt(int fd, uint64_t offset, uint8_t* frame, size_t frameBytes, size_t* got, int* systemError) {
    return ReadFully(frame, frameBytes, got, systemError, [&](uint8_t* to, size_t bytes, size_t done) {
        return ::pread(fd, to, bytes, off_t(offset + done));
    });
}

std::string FramesOutOfMemoryText() { return "out of memory for the frames in flight"; }

void RunSequential(FILE* in, FILE* out, const RawStreamOptions& o, size_t frameBytes, RawStreamResult* r) {
    r->workers = 1;
    FrameFilter filter;
    std::string error;
    if (!filter.Allocate(o.width, o.height, &error)) {
        r->status = kExitDataError;
        r->error = error;
        return;
    }
    const Block frame = NewBlock(frameBytes);
    if (!frame) {
        r->status = kExitDataError;
        r->error = "out of memory for a " + std::to_string(o.width) + "x" + std::to_string(o.height) + " frame";
        return;
    }
    ReadStop stop;
    for (uint64_t i = 0;; ++i) {
        stop.frameIndex = i;
        stop.how = ReadRawFrame(in, frame.get(), frameBytes, &stop.got, &stop.systemError);
        if (stop.how != FrameRead::kFrame) break;
        filter.Filter(frame.get(), o.lowThreshold, o.highThreshold, o.bottomUp);
        int systemError = 0;
        if (!WriteRawFrame(out, frame.get(), frameBytes, &systemError)) {
            r->status = kExitDataError;
            r->error = WriteErrorText(o, i, systemError);
            return;
        }
        r->framesWritten = i + 1;
        if (o.progress != nullptr) o.progress(o.progressContext, r->framesWritten);
    }
    Finish(o, frameBytes, stop, r);
}

// Frames are read straight into free slots, filtered in place by workers
// and written in input order, straight from their slots, by a writer thread
// that gives the slots back. Frame i is listed at ring_[i % ring_.size()]
// until written. Who reads depends on the input:
// - a pipe, a terminal, or a stream without a descriptor: the calling thread
//   reads the frames one after the other and the workers take them in order;
// - a regular file: each worker reads the frame it takes, with pread(2) at
//   the frame's offset, so the copies out of the page cache run in
//   parallel; the calling thread only starts workers.
//
// Nothing is set up for workers that are never needed: one worker starts
// with the run, and another only when a frame is there (read, or whole in
// the file) that no running worker is free to take, up to maxWorkers; so
// there are never more workers than frames. Each worker allocates its own
// work buffers in its own thread, so that their pages are first touched
// there and in parallel. Slots are allocated when one is needed and none is
// free, at most kSlotsPerWorker per started worker; the slot freed last is
// reused first, so that a stream the workers keep up with touches only a
// few.
class Pipeline {
public:
    Pipeline(FILE* in, FILE* out, const RawStreamOptions& o, size_t frameBytes, unsigned maxWorkers)
        : in_(in), out_(out), o_(o), frameBytes_(frameBytes), maxWorkers_(maxWorkers) {
        // A regular file is read by the workers themselves, each frame at its
        // own offset: the copies out of the page cache then run in parallel
        // instead of one after the other on one thread.
        struct stat st;
        const int fd = fileno(in);
        if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            const off_t start = lseek(fd, 0, SEEK_CUR);
            if (start >= 0) {
                positional_ = true;
                fd_ = fd;
                start_ = uint64_t(start);
                completeFrames_ = uint64_t(st.st_size) > start_ ? (uint64_t(st.st_size) - start_) / frameBytes : 0;
            }
        }
    }

    // False when no thread could be started; nothing was read then.
    bool Run(RawStreamResult* r) {
        try {
            const size_t capacity = size_t(maxWorkers_) * kSlotsPerWorker;
            ring_.resize(capacity);
            slots_.reserve(capacity);
            free_.reserve(capacity);
            threads_.reserve(size_t(maxWorkers_) + 1);
        } catch (const std::bad_alloc&) {
            r->status = kExitDataError;
            r->error = FramesOutOfMemoryText();
            return true;
        }
        slotCap_ = ring_.size();
        bool started = true;
        try {
            threads_.emplace_back(&Pipeline::WriterLoop, this);
        } catch (const std::system_error&) {
            started = false;
        }
        if (started && !StartWorker()) started = false;
        if (!started) {
            Stop();
            for (std::thread& t : threads_) t.join();
            return false;
        }
        const ReadStop stop = positional_ ? StartWorkersAsNeeded() : ReaderLoop();
        for (std::thread& t : threads_) t.join();
        if (positional_ && failStatus_ == 0) {
            // Leave the descriptor where a reader in order would have left it.
            lseek(fd_, off_t(start_ + end_ * frameBytes_ + stop.got), SEEK_SET);
        }
        r->framesWritten = written_;
        r->workers = started_;
        r->status = failStatus_;
        r->error = failError_;
        Finish(o_, frameBytes_, stop, r);
        return true;
    }

private:
    struct Frame {
        uint8_t* pixels = nullptr;
        bool filtered = false;  // waiting to be written
    };

    void Stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopped_ = true;
        }
        changed_.notify_all();
    }

    // Called with mutex_ held: stops everyone; the first failure's message
    // is the one reported.
    void FailLocked(const std::string& error) {
        if (failStatus_ == 0) {
            failStatus_ = kExitDataError;
            failError_ = error;
        }
        stopped_ = true;
    }

    // Starts one more worker; false when no thread could be had (then no
    // more are tried). Only the reader thread calls this.
    bool StartWorker() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++started_;
            ++live_;
            ++starting_;
        }
        try {
            threads_.emplace_back(&Pipeline::WorkerLoop, this);
            return true;
        } catch (const std::system_error&) {
            std::lock_guard<std::mutex> lock(mutex_);
            --started_;
            --live_;
            --starting_;
            maxWorkers_ = started_;
            return false;
        }
    }

    // Called with mutex_ held: whether TakeSlotLocked can give a slot now.
    bool SlotAvailableLocked() const {
        const size_t limit = std::min<size_t>(slotCap_, size_t(kSlotsPerWorker) * std::max(1u, started_));
        return !free_.empty() || slots_.size() < limit;
    }

    // Called with mutex_ held, when SlotAvailableLocked: a free slot, the one
    // freed last, or a new one. nullptr when memory ran out: then the run
    // makes do with the slots it has, or stops when it has none.
    uint8_t* TakeSlotLocked() {
        if (!free_.empty()) {
            uint8_t* slot = free_.back();
            free_.pop_back();
            return slot;
        }
        Block block = NewBlock(frameBytes_);
        if (block) {
            slots_.push_back(std::move(block));  // capacity reserved: cannot throw
            return slots_.back().get();
        }
        if (slots_.empty()) {
            FailLocked(FramesOutOfMemoryText());
        } else {
            slotCap_ = slots_.size();
        }
        return nullptr;
    }

    // A free slot for the next frame, or nullptr when the run stops.
    uint8_t* AcquireSlot() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return stopped_ || SlotAvailableLocked(); });
            if (stopped_) return nullptr;
            uint8_t* slot = TakeSlotLocked();
            if (slot != nullptr) return slot;
            if (stopped_) {
                lock.unlock();
                changed_.notify_all();
                return nullptr;
            }
        }
    }

    // Positional reading: the calling thread only starts workers, one more
    // whenever a complete frame is there that no running worker is free to
    // take, until the end of the input is known; the workers read.
    ReadStop StartWorkersAsNeeded() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] {
                return stopped_ || claimed_ >= end_ || started_ >= maxWorkers_ ||
                       (idle_ + starting_ == 0 && claimed_ < completeFrames_);
            });
            if (stopped_ || claimed_ >= end_ || started_ >= maxWorkers_) break;
            lock.unlock();
            StartWorker();
            lock.lock();
        }
        lock.unlock();
        for (std::thread& t : threads_) t.join();
        threads_.clear();
        return positionalStop_;
    }

    ReadStop ReaderLoop() {
        ReadStop stop;
        const size_t capacity = ring_.size();
        for (uint64_t i = 0;; ++i) {
            uint8_t* slot = AcquireSlot();
            if (slot == nullptr) {
                stop.how = FrameRead::kEnd;  // stopped by a failure that says why
                break;
            }
            stop.frameIndex = i;
            stop.how = ReadRawFrame(in_, slot, frameBytes_, &stop.got, &stop.systemError);
            if (stop.how != FrameRead::kFrame) {
                std::lock_guard<std::mutex> lock(mutex_);
                free_.push_back(slot);
                break;
            }
            bool startWorker;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ring_[i % capacity] = Frame{slot, false};
                read_ = i + 1;
                // Only when no worker can take every frame waiting.
                startWorker = !stopped_ && started_ < maxWorkers_ && read_ - claimed_ > idle_ + starting_;
            }
            changed_.notify_all();
            if (startWorker) StartWorker();
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            readingDone_ = true;
            end_ = read_;
        }
        changed_.notify_all();
        return stop;
    }

    void WorkerLoop() {
        FrameFilter filter;
        std::string error;
        const bool allocated = filter.Allocate(o_.width, o_.height, &error);
        const size_t capacity = ring_.size();
        // From here on a worker goes from starting to idle to busy and back
        // to idle without ever leaving the lock in between, so that the
        // reader always sees every worker in one of those states.
        std::unique_lock<std::mutex> lock(mutex_);
        --starting_;
        if (!allocated) {
            --live_;
            maxWorkers_ = started_;  // no more workers
            if (live_ == 0) FailLocked(error);
            lock.unlock();
            changed_.notify_all();
            return;
        }
        if (positional_) {
            ReadAndFilter(&filter, &lock);
            return;
        }
        for (;;) {
            ++idle_;
            changed_.wait(lock, [&] { return stopped_ || claimed_ < read_ || readingDone_; });
            --idle_;
            if (stopped_ || claimed_ == read_) {  // stopped, or everything read is taken
                --live_;
                return;
            }
            const uint64_t i = claimed_++;
            uint8_t* const pixels = ring_[i % capacity].pixels;
            lock.unlock();
            filter.Filter(pixels, o_.lowThreshold, o_.highThreshold, o_.bottomUp);
            lock.lock();
            ring_[i % capacity].filtered = true;
            changed_.notify_all();
        }
    }

    // A positional worker's loop, entered and left with the lock held: claims
    // the next frame when a slot is there for it, reads it at its offset,
    // filters it. A frame that cannot be read whole ends the stream there;
    // the first such frame is the one reported, and frames after it are
    // dropped.
    void ReadAndFilter(FrameFilter* filter, std::unique_lock<std::mutex>* lock) {
        const size_t capacity = ring_.size();
        for (;;) {
            ++idle_;
            changed_.wait(*lock, [&] {
                return stopped_ || claimed_ >= end_ || (claimed_ - written_ < capacity && SlotAvailableLocked());
            });
            --idle_;
            if (stopped_ || claimed_ >= end_) {
                --live_;
                return;
            }
            uint8_t* const slot = TakeSlotLocked();
            if (slot == nullptr) {
                if (!stopped_) continue;  // wait for a slot to come back
                --live_;
                lock->unlock();
                changed_.notify_all();
                lock->lock();
                return;
            }
            const uint64_t i = claimed_++;
            lock->unlock();
            changed_.notify_all();  // this worker is busy now
            ReadStop got;
            got.frameIndex = i;
            got.how = ReadAndFilterFrame(filter, start_ + i * frameBytes_, slot, &got);
            lock->lock();
            if (got.how == FrameRead::kFrame && i < end_) {
                ring_[i % capacity] = Frame{slot, true};
            } else {
                free_.push_back(slot);  // capacity reserved: cannot throw
                if (got.how != FrameRead::kFrame && i < end_) {
                    end_ = i;
                    positionalStop_ = got;
                }
            }
            changed_.notify_all();
        }
    }

    struct Fetch {
        int fd;
        uint64_t offset;  // of the frame's first byte
        uint8_t* frame;
        size_t rowBytes;
    };

    static bool FetchRows(void* context, uint32_t first, uint32_t count) {
        const Fetch* f = static_cast<const Fetch*>(context);
        size_t got = 0;
        int systemError = 0;
        return ReadFrameAt(f->fd, f->offset + first * f->rowBytes, f->frame + first * f->rowBytes, count * f->rowBytes,
                           &got, &systemError) == FrameRead::kFrame;
    }

    // Reads the frame at `offset` into `slot` band by band as the filter
    // needs the rows, and filters it. When a band's rows cannot be read
    // whole, the frame is read again from its start, to tell the end of the
    // input, a frame cut short (and after how many bytes) and a read error
    // apart exactly as reading in order would; a frame that is whole by then
    // is filtered as usual.
    FrameRead ReadAndFilterFrame(FrameFilter* filter, uint64_t offset, uint8_t* slot, ReadStop* stop) {
        Fetch fetch{fd_, offset, slot, 4 * size_t(o_.width)};
        if (filter->Filter(slot, o_.lowThreshold, o_.highThreshold, o_.bottomUp, &Pipeline::FetchRows, &fetch)) {
            return FrameRead::kFrame;
        }
        const FrameRead how = ReadFrameAt(fd_, offset, slot, frameBytes_, &stop->got, &stop->systemError);
        if (how == FrameRead::kFrame) filter->Filter(slot, o_.lowThreshold, o_.highThreshold, o_.bottomUp);
        return how;
    }

    void WriterLoop() {
        const size_t capacity = ring_.size();
        for (uint64_t i = 0;; ++i) {
            Frame& frame = ring_[i % capacity];
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [&] { return stopped_ || frame.filtered || i >= end_; });
                if (stopped_ || i >= end_) return;
            }
            int systemError = 0;
            const bool ok = WriteRawFrame(out_, frame.pixels, frameBytes_, &systemError);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (ok) {
                    frame.filtered = false;
                    free_.push_back(frame.pixels);  // capacity reserved: cannot throw
                    written_ = i + 1;
                } else {
                    FailLocked(WriteErrorText(o_, i, systemError));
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
    std::vector<std::thread> threads_;  // the writer, then the workers; the reader's own
    bool positional_ = false;           // workers read the input file at the frames' offsets
    int fd_ = -1;
    uint64_t start_ = 0;           // the input's offset at the start
    uint64_t completeFrames_ = 0;  // whole frames in the file at the start

    std::mutex mutex_;
    std::condition_variable changed_;
    // Guarded by mutex_ (ring_ entries are also read by the thread that owns
    // the frame at that moment):
    unsigned maxWorkers_;
    std::vector<Frame> ring_;
    std::vector<Block> slots_;    // every slot allocated
    std::vector<uint8_t*> free_;  // slots holding no frame
    size_t slotCap_ = 0;          // lowered when memory runs out
    unsigned started_ = 0;        // workers started
    unsigned live_ = 0;           // workers started and not finished
    unsigned starting_ = 0;       // workers allocating their buffers
    unsigned idle_ = 0;           // workers waiting for a frame
    uint64_t read_ = 0;           // frames [0, read_) are in their slots
    uint64_t claimed_ = 0;        // frames [0, claimed_) were taken by workers
    uint64_t written_ = 0;        // frames [0, written_) are on the output
    bool readingDone_ = false;
    uint64_t end_ = UINT64_MAX;  // the frames there are, once known
    bool stopped_ = false;       // a failure: everyone stops
    int failStatus_ = 0;
    std::string failError_;
    ReadStop positionalStop_;  // the frame that ended a positional read
};

}  // namespace

FrameRead ReadRawFrame(FILE* in, uint8_t* frame, size_t frameBytes, size_t* got, int* systemError) {
    const int fd = fileno(in);
    if (fd < 0) {  // a stream without a descriptor (in memory): through stdio
        errno = 0;
        *got = std::fread(frame, 1, frameBytes, in);
        if (*got == frameBytes) return FrameRead::kFrame;
        if (std::ferror(in)) {
            *systemError = errno != 0 ? errno : EIO;
            return FrameRead::kError;
        }
        return *got == 0 ? FrameRead::kEnd : FrameRead::kTruncated;
    }
    // Straight from the descriptor into the frame: no stdio buffer between.
    return ReadFully(frame, frameBytes, got, systemError,
                     [&](uint8_t* to, size_t bytes, size_t) { return ::read(fd, to, bytes); });
}

bool WriteRawFrame(FILE* out, const uint8_t* frame, size_t frameBytes, int* systemError) {
    errno = 0;
    const int fd = fileno(out);
    if (fd < 0) {  // a stream without a descriptor (in memory): through stdio
        if (std::fwrite(frame, 1, frameBytes, out) == frameBytes && std::fflush(out) == 0) return true;
        *systemError = errno != 0 ? errno : EIO;
        return false;
    }
    // Anything written through the stream before goes first; then the frame
    // straight from its memory to the descriptor.
    if (std::fflush(out) != 0) {
        *systemError = errno != 0 ? errno : EIO;
        return false;
    }
    size_t done = 0;
    while (done < frameBytes) {
        const size_t chunk = std::min<size_t>(frameBytes - done, kMaxTransfer);
        const ssize_t n = ::write(fd, frame + done, chunk);
        if (n > 0) {
            done += size_t(n);
        } else if (n == 0) {
            *systemError = EIO;
            return false;
        } else if (errno != EINTR) {
            *systemError = errno;
            return false;
        }
    }
    return true;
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
    const uint64_t filterBytes = FrameFilter::BytesFor(o.width, o.height);
    const uint64_t slotBytes = kSlotsPerWorker * frameBytes;
    const uint64_t perWorker = filterBytes > UINT64_MAX - slotBytes ? UINT64_MAX : filterBytes + slotBytes;
    const uint64_t affordable = std::max<uint64_t>(1, o.memoryBudget / perWorker);
    const unsigned workers = unsigned(std::min<uint64_t>(std::max(1u, o.threads), affordable));
    if (workers > 1) {
        std::unique_ptr<Pipeline> pipeline(new Pipeline(in, out, o, size_t(frameBytes), workers));
        if (pipeline->Run(r)) return;
        // Threads could not be started: nothing was read, go on alone.
    }
    RunSequential(in, out, o, size_t(frameBytes), r);
}

}  // namespace noise_reducer::cli
