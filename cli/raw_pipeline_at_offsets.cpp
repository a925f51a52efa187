// Reading at the frames' offsets, for a regular file: each worker claims the
// next frame, reads it with pread(2) band by band as the filter needs its
// rows, and filters it; the calling thread only starts workers.
#include "cli/raw_pipeline.h"

#include "cli/posix_io.h"

namespace noise_reducer::cli {
namespace {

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
            slots_.Give(slot);
            if (got.how != FrameRead::kFrame && i < end_) {
                end_ = i;
                positionalStop_ = got;
            }
        }
        changed_.notify_all();
    }
}

// Reads the frame at `offset` into `slot` band by band as the filter needs
// the rows, and filters it. When a band's rows cannot be read whole, the
// frame is read again from its start, to tell the end of the input, a frame
// cut short (and after how many bytes) and a read error apart exactly as
// reading in order would; a frame that is whole by then is filtered as
// usual.
FrameRead Pipeline::ReadAndFilterFrame(FrameFilter* filter, uint64_t offset, uint8_t* slot, ReadStop* stop) {
    Fetch fetch{fd_, offset, slot, 4 * size_t(o_.width)};
    if (filter->Filter(slot, o_.lowThreshold, o_.highThreshold, o_.bottomUp, &FetchRows, &fetch)) {
        return FrameRead::kFrame;
    }
    const FrameRead how = ReadRawFrameAt(fd_, offset, slot, frameBytes_, &stop->got, &stop->systemError);
    if (how == FrameRead::kFrame) filter->Filter(slot, o_.lowThreshold, o_.highThreshold, o_.bottomUp);
    return how;
}

}  // namespace noise_reducer::cli
