// SPDX-License-Identifier: GPL-2.0-or-later
// The plug-in's worker threads, one small pool for every instance of the
// process: a frame cut into bands of rows has its bands run by the pool's
// workers and by the thread that asked, and then the call returns. Hosts that
// run several instances at once (MLT's real_time=-N) share the one pool, so
// the threads busy with bands are never more than the pool's workers plus
// the hosts' own calling threads. Nothing here throws or allocates after the
// workers have started; a pool whose threads cannot be started runs every
// band on the calling thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/band_plan.h"

namespace noise_reducer::frei0r {

// The most threads one frame is ever cut for.
constexpr unsigned kMaxBandThreads = 64;

// A frame worth several threads is cut into this many bands per thread,
// each taken by whichever thread is free: a worker that wakes late or loses
// its processor for a while holds the frame up by one small band, not by a
// whole thread's share.
constexpr unsigned kBandsPerThread = 3;
constexpr unsigned kMaxBands = kMaxBandThreads * kBandsPerThread;

// One frame's bands: run(context, band) is called once for every band in
// 0..count-1, on any thread, several at a time. The rest is the pool's
// bookkeeping: the workers take bands from the front, the caller from the
// back (the rows the host wrote last, the likeliest still in its cache).
struct BandJob {
    void (*run)(void* context, uint32_t band);
    void* context;
    uint32_t count;

    uint32_t next = 0;              // the first band no thread has taken
    uint32_t end = 0;               // one past the last band no thread has taken
    std::atomic<uint32_t> done{0};  // bands finished
    BandJob* waiting = nullptr;     // the next job with bands to take
};

// The threads a frame is cut for: NOISE_REDUCER_THREADS when it holds a
// number from 1 to kMaxBandThreads (1: no bands, every frame on the calling
// thread), otherwise the default, the smaller of 4 and the processors this
// process may run on (more than 4 measured no faster: the frame's memory
// traffic is then the limit).
unsigned BandThreadCount();

// The bands a width x height frame is cut into for `threads` threads (the
// core's band plan, core/band_plan.h): the frame is worth one thread per
// kMinBandPixels pixels, at most `threads` and kMaxBandThreads (a thread
// costs a wake-up); a frame worth more than one is cut into kBandsPerThread
// bands for each, none of fewer than kMinBandRows rows (a band costs two
// rows of extra work). At least 1.
constexpr uint64_t kMinBandPixels = uint64_t(1) << 18;
BandPlan FramePlan(uint32_t width, uint32_t height, unsigned threads);

// A share in the pool, as AcquireBandPool hands it out: 0 is none. A share
// names the pool it was taken from, and a process forked while its pool is
// in use starts with a new pool of its own (no workers, no shares), so the
// shares its instances inherited are no longer counted there.
using BandPoolShare = uint64_t;

// Takes a share in the pool, starting its workers (threads - 1 of them) when
// it has none; 0 when not one could be started, and then no share is taken.
// Each share taken needs one ReleaseBandPool.
BandPoolShare AcquireBandPool(unsigned threads);

// Gives a share back; the last one stops the workers and waits for them. A
// share of a pool before a fork is given back without effect.
void ReleaseBandPool(BandPoolShare share);

// Runs every band of the job and returns when all are done. The calling
// thread takes bands too, so the job finishes even when every worker is busy
// with other instances' bands. Without a share in the pool (or with one
// band) every band runs here, one after the other.
void RunBands(BandJob* job, bool pooled);

}  // namespace noise_reducer::frei0r
