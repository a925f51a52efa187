// SPDX-License-Identifier: GPL-2.0-or-later
// A raw stream filtered by several workers at once and written in input
// order. Frames are read straight into free slots, filtered in place by
// workers and written in input order, straight from their slots, by a writer
// thread that gives the slots back. Frame i is listed at ring_[i %
// ring_.size()] until written. Who reads depends on the input:
// - a pipe, a terminal, or a stream without a descriptor: the calling thread
//   reads the frames one after the other and the workers take them in order
//   ("Reading in order" in raw_pipeline.cpp);
// - a regular file: each worker reads the frame it takes, with pread(2) at
//   the frame's offset, so the copies out of the page cache run in
//   parallel; the calling thread only starts workers ("Reading at the
//   frames' offsets").
// Frames of a lead-in (RawStreamOptions::leadIn) are taken over as slots
// where they lie and filtered there; the input is read on after them.
//
// Nothing is set up for workers that are never needed: one worker starts
// with the run, and another only when a frame is there (read, or whole in
// the file) that no running worker is free to take, up to maxWorkers; so
// there are never more workers than frames. Each worker allocates its own
// work buffers in its own thread, so that their pages are first touched
// there and in parallel. Slots are allocated when one is needed and none is
// free, at most kSlotsPerWorker per started worker.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/frame_filter.h"
#include "cli/frame_memory.h"
#include "cli/platform_io.h"
#include "cli/raw_run.h"

namespace noise_reducer::cli {

class Pipeline {
public:
    // For frames of frameBytes bytes (already checked against the limits),
    // with at most maxWorkers workers.
    Pipeline(FILE* in, FILE* out, const RawStreamOptions& options, size_t frameBytes, unsigned maxWorkers);

    // Runs the stream as ProcessRawStream does. False when no thread could
    // be started; nothing was read then.
    bool Run(RawStreamResult* r);

private:
    struct Frame {
        uint8_t* pixels = nullptr;
        bool filtered = false;  // waiting to be written
    };

    // Start-up, failures, slots.
    void Stop();
    void FailLocked(const std::string& error);
    bool StartWorker();
    void WorkerLoop();
    // Called with mutex_ held: whether TakeSlotLocked can give a slot now.
    bool SlotAvailableLocked() const { return slots_.CanTake(size_t(kSlotsPerWorker) * std::max(1u, started_)); }
    uint8_t* TakeSlotLocked();
    uint8_t* AcquireSlot();
    uint8_t* AdoptLeadIn(uint64_t index);

    // Reading in order: the calling thread reads, workers take the frames in
    // order.
    ReadStop ReaderLoop();
    void FilterInOrder(FrameFilter* filter, std::unique_lock<std::mutex>* lock);

    // Reading at the frames' offsets: workers read a regular file.
    ReadStop StartWorkersAsNeeded();
    void ReadAndFilter(FrameFilter* filter, std::unique_lock<std::mutex>* lock);
    FrameRead ReadAndFilterFrame(FrameFilter* filter, uint64_t index, uint8_t* slot, ReadStop* stop);

    // The writer: the frames out in input order.
    void WriterLoop();

    FILE* const in_;
    FILE* const out_;
    const RawStreamOptions& options_;
    const size_t frameBytes_;
    std::vector<std::thread> threads_;  // the writer, then the workers; the reader's own
    bool positional_ = false;           // workers read the input file at the frames' offsets
    int fd_ = -1;
    uint64_t start_ = 0;           // the input's offset at the start: of the frame after the lead-in
    uint64_t completeFrames_ = 0;  // whole frames in the file at the start

    std::mutex mutex_;
    std::condition_variable changed_;
    // Guarded by mutex_ (ring_ entries are also read by the thread that owns
    // the frame at that moment):
    unsigned maxWorkers_;
    std::vector<Frame> ring_;
    FrameSlots slots_;
    unsigned started_ = 0;   // workers started
    unsigned live_ = 0;      // workers started and not finished
    unsigned starting_ = 0;  // workers allocating their buffers
    unsigned idle_ = 0;      // workers waiting for a frame
    uint64_t read_ = 0;      // frames [0, read_) are in their slots
    uint64_t claimed_ = 0;   // frames [0, claimed_) were taken by workers
    uint64_t written_ = 0;   // frames [0, written_) are on the output
    bool readingDone_ = false;
    uint64_t end_ = UINT64_MAX;  // the frames there are, once known
    bool stopped_ = false;       // a failure: everyone stops
    int failStatus_ = 0;
    std::string failError_;
    ReadStop positionalStop_;  // the frame that ended a positional read
};

}  // namespace noise_reducer::cli
