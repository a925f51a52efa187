#include "cli/raw_pipeline.h"

#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <system_error>

#include "cli/exit_status.h"

namespace noise_reducer::cli {

Pipeline::Pipeline(FILE* in, FILE* out, const RawStreamOptions& o, size_t frameBytes, unsigned maxWorkers)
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

bool Pipeline::Run(RawStreamResult* r) {
    try {
        const size_t capacity = size_t(maxWorkers_) * kSlotsPerWorker;
        ring_.resize(capacity);
        slots_.Reserve(frameBytes_, capacity);
        threads_.reserve(size_t(maxWorkers_) + 1);
    } catch (const std::bad_alloc&) {
        r->status = kExitDataError;
        r->error = FramesOutOfMemoryText();
        return true;
    }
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
    ReportReadStop(o_, frameBytes_, stop, r);
    return true;
}

void Pipeline::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
    }
    changed_.notify_all();
}

// Called with mutex_ held: stops everyone; the first failure's message is
// the one reported.
void Pipeline::FailLocked(const std::string& error) {
    if (failStatus_ == 0) {
        failStatus_ = kExitDataError;
        failError_ = error;
    }
    stopped_ = true;
}

// Starts one more worker; false when no thread could be had (then no more
// are tried). Only the reader thread calls this.
bool Pipeline::StartWorker() {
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

void Pipeline::WorkerLoop() {
    FrameFilter filter;
    std::string error;
    const bool allocated = filter.Allocate(o_.width, o_.height, &error);
    // From here on a worker goes from starting to idle to busy and back to
    // idle without ever leaving the lock in between, so that the reader
    // always sees every worker in one of those states.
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
    } else {
        FilterInOrder(&filter, &lock);
    }
}

// Called with mutex_ held, when SlotAvailableLocked: a free slot, the one
// freed last, or a new one. nullptr when memory ran out: then the run makes
// do with the slots it has, or stops when it has none.
uint8_t* Pipeline::TakeSlotLocked() {
    uint8_t* const slot = slots_.Take();
    if (slot == nullptr && slots_.Allocated() == 0) FailLocked(FramesOutOfMemoryText());
    return slot;
}

// A free slot for the next frame, or nullptr when the run stops.
uint8_t* Pipeline::AcquireSlot() {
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

}  // namespace noise_reducer::cli
