// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/raw_pipeline.h"

#include <new>
#include <system_error>

#include "cli/exit_status.h"
#include "cli/platform_io.h"

namespace noise_reducer::cli {
namespace {

// Where a positional worker's filter fetches the rows of its frame from.
struct Fetch {
    int fd;
    uint64_t offset;  // of the frame's first byte
    uint8_t* frame;
    size_t rowBytes;
};

bool FetchRows(void* context, uint32_t first, uint32_t count) {
    const Fetch* f = static_cast<const Fetch*>(context);
    size_t got = 0;
    int systemError = 0;
    return ReadRawFrameAt(f->fd, f->offset + first * f->rowBytes, f->frame + first * f->rowBytes, count * f->rowBytes,
                          &got, &systemError) == FrameRead::kFrame;
}

}  // namespace

Pipeline::Pipeline(FILE* in, FILE* out, const RawStreamOptions& options, size_t frameBytes, unsigned maxWorkers)
    : in_(in), out_(out), options_(options), frameBytes_(frameBytes), maxWorkers_(maxWorkers) {
    // A regular file is read by the workers themselves, each frame at its
    // own offset: the copies out of the page cache then run in parallel
    // instead of one after the other on one thread.
    // The lead-in's frames come first; the file's offset is the frame after
    // them.
    uint64_t start = 0, size = 0;
    if (RegularFileOffset(in, &start, &size)) {
        positional_ = true;
        fd_ = fileno(in);
        start_ = start;
        completeFrames_ = options.leadInFrames;
        if (options.leadInEnd != FrameRead::kFrame) {
            end_ = options.leadInFrames;  // nothing to read after them
            positionalStop_ = ReadStop{options.leadInEnd, options.leadInFrames, options.leadInGot, options.leadInError};
        } else if (size > start_) {
            completeFrames_ += (size - start_) / frameBytes;
        }
    }
}

bool Pipeline::Run(RawStreamResult* r) {
    try {
        const size_t capacity = size_t(maxWorkers_) * kSlotsPerWorker;
        ring_.resize(capacity);
        slots_.Reserve(frameBytes_, capacity, size_t(options_.leadInFrames));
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
    if (positional_ && failStatus_ == 0 && options_.leadInEnd == FrameRead::kFrame) {
        // Leave the descriptor where a reader in order would have left it.
        SeekFile(fd_, start_ + (end_ - options_.leadInFrames) * frameBytes_ + stop.got);
    }
    r->framesWritten = written_;
    r->workers = started_;
    r->status = failStatus_;
    r->error = failError_;
    ReportReadStop(options_, frameBytes_, stop, r);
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
    const bool allocated = filter.Allocate(options_.width, options_.height, &error);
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

// The lead-in's frame i as a slot of the run, taken.
uint8_t* Pipeline::AdoptLeadIn(uint64_t i) {
    std::lock_guard<std::mutex> lock(mutex_);
    return slots_.Adopt(std::move(options_.leadIn[i]));
}

// ---- Reading in order ------------------------------------------------------
// For a pipe, a terminal or a stream without a descriptor: the calling
// thread reads the frames one after the other into free slots and starts
// workers as frames wait; the workers take the frames in order.

ReadStop Pipeline::ReaderLoop() {
    ReadStop stop;
    const size_t capacity = ring_.size();
    for (uint64_t i = 0;; ++i) {
        const bool led = i < options_.leadInFrames;
        uint8_t* slot = led ? AdoptLeadIn(i) : AcquireSlot();
        if (slot == nullptr) {
            stop.how = FrameRead::kEnd;  // stopped by a failure that says why
            break;
        }
        stop.frameIndex = i;
        stop.how =
            led ? FrameRead::kFrame : NextRawFrame(in_, options_, i, slot, frameBytes_, &stop.got, &stop.systemError);
        if (stop.how != FrameRead::kFrame) {
            std::lock_guard<std::mutex> lock(mutex_);
            slots_.Give(slot);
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

// A worker's loop when the calling thread reads, entered and left with the
// lock held: takes the next frame read, filters it in its slot and marks it
// ready for the writer, until everything read is taken or the run stops.
void Pipeline::FilterInOrder(FrameFilter* filter, std::unique_lock<std::mutex>* lock) {
    const size_t capacity = ring_.size();
    for (;;) {
        ++idle_;
        changed_.wait(*lock, [&] { return stopped_ || claimed_ < read_ || readingDone_; });
        --idle_;
        if (stopped_ || claimed_ == read_) {  // stopped, or everything read is taken
            --live_;
            return;
        }
        const uint64_t i = claimed_++;
        uint8_t* const pixels = ring_[i % capacity].pixels;
        lock->unlock();
        filter->Filter(pixels, options_.filter.lowThreshold, options_.filter.highThreshold, options_.filter.bottomUp);
        lock->lock();
        ring_[i % capacity].filtered = true;
        changed_.notify_all();
    }
}

// ---- Reading at the frames' offsets ----------------------------------------
// For a regular file: each worker claims the next frame, reads it with
// pread(2) band by band as the filter needs its rows, and filters it; the
// calling thread only starts workers.

// The calling thread only starts workers, one more whenever a complete
// frame is there that no running worker is free to take, until the end of
// the input is known; the workers read.
ReadStop Pipeline::StartWorkersAsNeeded() {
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

// A positional worker's loop, entered and left with the lock held: claims
// the next frame when a slot is there for it, reads it at its offset,
// filters it. A frame that cannot be read whole ends the stream there; the
// first such frame is the one reported, and frames after it are dropped.
void Pipeline::ReadAndFilter(FrameFilter* filter, std::unique_lock<std::mutex>* lock) {
    const size_t capacity = ring_.size();
    for (;;) {
        ++idle_;
        changed_.wait(*lock, [&] {
            return stopped_ || claimed_ >= end_ ||
                   (claimed_ - written_ < capacity && (claimed_ < options_.leadInFrames || SlotAvailableLocked()));
        });
        --idle_;
        if (stopped_ || claimed_ >= end_) {
            --live_;
            return;
        }
        // A frame of the lead-in is in its block already.
        uint8_t* const slot =
            claimed_ < options_.leadInFrames ? slots_.Adopt(std::move(options_.leadIn[claimed_])) : TakeSlotLocked();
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
        got.how = ReadAndFilterFrame(filter, i, slot, &got);
        lock->lock();
        if (got.how == FrameRead::kFrame && i < end_) {
            ring_[i % capacity] = Frame{slot, true};
        } else {
            slots_.Give(slot);
            if (got.how != FrameRead::kFrame && i < end_) {
                end_ = i;
                positionalStop_ = got;
            }
        }
        changed_.notify_all();
    }
}

// Reads frame i (past the lead-in: the lead-in's are in their slots
// already) into `slot` band by band as the filter needs the rows, and
// filters it. When a band's rows cannot be read whole, the
// frame is read again from its start, to tell the end of the input, a frame
// cut short (and after how many bytes) and a read error apart exactly as
// reading in order would; a frame that is whole by then is filtered as
// usual.
FrameRead Pipeline::ReadAndFilterFrame(FrameFilter* filter, uint64_t i, uint8_t* slot, ReadStop* stop) {
    const FilterSettings& f = options_.filter;
    if (i < options_.leadInFrames) {
        filter->Filter(slot, f.lowThreshold, f.highThreshold, f.bottomUp);
        return FrameRead::kFrame;
    }
    const uint64_t offset = start_ + (i - options_.leadInFrames) * frameBytes_;
    Fetch fetch{fd_, offset, slot, 4 * size_t(options_.width)};
    if (filter->Filter(slot, options_.filter.lowThreshold, options_.filter.highThreshold, options_.filter.bottomUp,
                       &FetchRows, &fetch)) {
        return FrameRead::kFrame;
    }
    const FrameRead how = ReadRawFrameAt(fd_, offset, slot, frameBytes_, &stop->got, &stop->systemError);
    if (how == FrameRead::kFrame)
        filter->Filter(slot, options_.filter.lowThreshold, options_.filter.highThreshold, options_.filter.bottomUp);
    return how;
}

// ---- The writer ------------------------------------------------------------
// A thread of its own: each frame as soon as it and those before it are
// filtered, in input order, straight from its slot, which it then gives
// back.

void Pipeline::WriterLoop() {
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
                slots_.Give(frame.pixels);
                written_ = i + 1;
            } else {
                FailLocked(WriteErrorText(options_.outputName, i, systemError));
            }
        }
        changed_.notify_all();
        if (!ok) return;
        if (options_.progress != nullptr) options_.progress(options_.progressContext, i + 1);
    }
}

}  // namespace noise_reducer::cli
