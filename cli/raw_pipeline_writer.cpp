// The writer thread: each frame as soon as it and those before it are
// filtered, in input order, straight from its slot, which it then gives
// back.
#include "cli/raw_pipeline.h"

#include "cli/posix_io.h"

namespace noise_reducer::cli {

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
                FailLocked(WriteErrorText(o_.outputName, i, systemError));
            }
        }
        changed_.notify_all();
        if (!ok) return;
        if (o_.progress != nullptr) o_.progress(o_.progressContext, i + 1);
    }
}

}  // namespace noise_reducer::cli
