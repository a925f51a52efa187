// Reading in order, for a pipe, a terminal or a stream without a
// descriptor: the calling thread reads the frames one after the other into
// free slots and starts workers as frames wait; the workers take the frames
// in order.
#include "cli/raw_pipeline.h"

#include "cli/posix_io.h"

namespace noise_reducer::cli {

ReadStop Pipeline::ReaderLoop() {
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
        filter->Filter(pixels, o_.lowThreshold, o_.highThreshold, o_.bottomUp);
        lock->lock();
        ring_[i % capacity].filtered = true;
        changed_.notify_all();
    }
}

}  // namespace noise_reducer::cli
