// SPDX-License-Identifier: GPL-2.0-or-later
#include "frei0r/band_pool.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <new>

namespace noise_reducer::frei0r {
namespace {

// Above this many threads a frame measured no faster (see BandThreadCount).
constexpr unsigned kDefaultBandThreads = 4;

// When the caller has run the last band nobody had taken, the bands still
// running are about to end: it watches for them this long before it
// sleeps, since a wake-up from sleep costs tens of microseconds a frame.
constexpr std::chrono::microseconds kCallerWatch{200};

// The pool, for the whole process. POSIX threads and a statically
// initialised mutex: nothing here can throw, and nothing needs a constructor
// or destructor that could run in the wrong order when the host loads or
// unloads the plug-in. Every field is guarded by `lock`.
struct Pool {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t work = PTHREAD_COND_INITIALIZER;      // a band to take, or stop
    pthread_cond_t finished = PTHREAD_COND_INITIALIZER;  // a job's last band is done
    pthread_cond_t joined = PTHREAD_COND_INITIALIZER;    // the stopped workers are gone
    BandPoolShare id = 1;                                // what this pool's shares hold; never 0
    unsigned shares = 0;
    unsigned workers = 0;
    bool stop = false;         // the workers are to leave
    bool stopping = false;     // and are being waited for
    BandJob* first = nullptr;  // jobs with bands nobody has taken, oldest first
    BandJob* last = nullptr;
    pthread_t threads[kMaxBandThreads];
};

Pool pool;

// Across fork the pool is kept whole: the thread that forks holds `lock`
// meanwhile, so the child never inherits it held by a thread it does not
// have, nor a queue or a count half changed. Only that thread lives on in
// the child: its workers, the callers waiting for bands and a release
// joining workers are gone, so the child starts from a new pool, under a new
// id, whose first share starts workers of its own.
// (Windows has no fork: there winpthreads' pthread_atfork takes none of them.)
pthread_once_t forkHandlers = PTHREAD_ONCE_INIT;

[[maybe_unused]] void BeforeFork() { pthread_mutex_lock(&pool.lock); }
[[maybe_unused]] void AfterForkInParent() { pthread_mutex_unlock(&pool.lock); }
[[maybe_unused]] void AfterForkInChild() {
    const BandPoolShare next = pool.id + 1;
    new (&pool) Pool{};
    pool.id = next;
}
void InstallForkHandlers() { pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild); }

// Takes the next band of the oldest job that has one; `lock` held.
bool TakeBand(BandJob** job, uint32_t* band) {
    BandJob* j = pool.first;
    if (j == nullptr) return false;
    *job = j;
    *band = j->next++;
    if (j->next == j->end) {
        pool.first = j->waiting;
        if (pool.first == nullptr) pool.last = nullptr;
    }
    return true;
}

// Runs one band with `lock` released, and counts it done. The caller may
// see its last band counted without the lock and return: the job is not
// touched after that.
void RunBand(BandJob* job, uint32_t band) {
    pthread_mutex_unlock(&pool.lock);
    job->run(job->context, band);
    const uint32_t count = job->count;
    pthread_mutex_lock(&pool.lock);
    if (job->done.fetch_add(1, std::memory_order_acq_rel) + 1 == count) pthread_cond_broadcast(&pool.finished);
}

// Takes a band of the caller's own job from the back; `lock` held, a band
// left. The one that takes its last band unlinks it: it is the first job
// unless older jobs still have bands, so look for it.
uint32_t TakeOwnBand(BandJob* job) {
    const uint32_t band = --job->end;
    if (job->next == job->end) {
        BandJob** link = &pool.first;
        BandJob* previous = nullptr;
        while (*link != job) {
            previous = *link;
            link = &(*link)->waiting;
        }
        *link = job->waiting;
        if (pool.last == job) pool.last = previous;
    }
    return band;
}

// Waits, `lock` held, until every band of the job is done; returns with
// `lock` released.
void AwaitBands(BandJob* job) {
    const uint32_t count = job->count;
    if (job->done.load(std::memory_order_acquire) < count) {
        pthread_mutex_unlock(&pool.lock);
        const auto until = std::chrono::steady_clock::now() + kCallerWatch;
        while (job->done.load(std::memory_order_acquire) < count && std::chrono::steady_clock::now() < until) {}
        if (job->done.load(std::memory_order_acquire) == count) return;
        pthread_mutex_lock(&pool.lock);
    }
    while (job->done.load(std::memory_order_acquire) < count) pthread_cond_wait(&pool.finished, &pool.lock);
    pthread_mutex_unlock(&pool.lock);
}

void* Worker(void*) {
    pthread_mutex_lock(&pool.lock);
    for (;;) {
        BandJob* job;
        uint32_t band;
        if (TakeBand(&job, &band)) {
            RunBand(job, band);
        } else if (pool.stop) {
            break;
        } else {
            pthread_cond_wait(&pool.work, &pool.lock);
        }
    }
    pthread_mutex_unlock(&pool.lock);
    return nullptr;
}

// The processors this process may run on.
unsigned ProcessorCount() {
#ifdef _WIN32
    // The processors of the process's group (at most 64), as its affinity
    // mask allows; Windows has no sysconf.
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) == 0 || process == 0) return 1;
    unsigned count = 0;
    for (; process != 0; process &= process - 1) ++count;
    return count;
#else
#ifdef __linux__
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return unsigned(CPU_COUNT(&set));
#endif
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? unsigned(online) : 1;
#endif
}

// A whole decimal number from 1 to kMaxBandThreads, or 0.
unsigned ThreadsOf(const char* text) {
    if (text == nullptr || *text == '\0') return 0;
    unsigned value = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return 0;
        value = value * 10 + unsigned(*c - '0');
        if (value > kMaxBandThreads) return 0;
    }
    return value;
}

}  // namespace

unsigned BandThreadCount() {
    const unsigned asked = ThreadsOf(std::getenv("NOISE_REDUCER_THREADS"));
    if (asked != 0) return asked;
    const unsigned processors = ProcessorCount();
    return processors < kDefaultBandThreads ? (processors > 0 ? processors : 1) : kDefaultBandThreads;
}

BandPlan FramePlan(uint32_t width, uint32_t height, unsigned threads) {
    const BandPlan worth = PlanBands(width, height, std::min(threads, kMaxBandThreads), kMinBandRows, kMinBandPixels);
    if (worth.count == 1) return worth;
    return PlanBands(width, height, worth.count * kBandsPerThread, kMinBandRows, 0);
}

BandPoolShare AcquireBandPool(unsigned threads) {
    if (threads > kMaxBandThreads) threads = kMaxBandThreads;
    pthread_once(&forkHandlers, InstallForkHandlers);
    pthread_mutex_lock(&pool.lock);
    // Workers the last share stopped are not reused: wait until they are gone.
    while (pool.stopping) pthread_cond_wait(&pool.joined, &pool.lock);
    if (pool.shares == 0) {
        pool.stop = false;
        while (pool.workers + 1 < threads &&
               pthread_create(&pool.threads[pool.workers], nullptr, Worker, nullptr) == 0) {
            ++pool.workers;
        }
    }
    const BandPoolShare share = pool.workers > 0 ? pool.id : 0;
    if (share != 0) ++pool.shares;
    pthread_mutex_unlock(&pool.lock);
    return share;
}

void ReleaseBandPool(BandPoolShare share) {
    pthread_mutex_lock(&pool.lock);
    if (share != pool.id || pool.shares == 0 || --pool.shares > 0) {
        pthread_mutex_unlock(&pool.lock);
        return;
    }
    pool.stop = true;
    pool.stopping = true;
    pthread_cond_broadcast(&pool.work);
    const unsigned workers = pool.workers;
    pthread_mutex_unlock(&pool.lock);
    // No share is left, so no job can be queued while the workers leave.
    for (unsigned i = 0; i < workers; ++i) pthread_join(pool.threads[i], nullptr);
    pthread_mutex_lock(&pool.lock);
    pool.workers = 0;
    pool.stopping = false;
    pthread_cond_broadcast(&pool.joined);
    pthread_mutex_unlock(&pool.lock);
}

void RunBands(BandJob* job, bool pooled) {
    job->next = 0;
    job->end = job->count;
    job->done.store(0, std::memory_order_relaxed);
    job->waiting = nullptr;
    if (!pooled || job->count <= 1) {
        for (uint32_t band = 0; band < job->count; ++band) job->run(job->context, band);
        return;
    }
    pthread_mutex_lock(&pool.lock);
    if (pool.last != nullptr) {
        pool.last->waiting = job;
    } else {
        pool.first = job;
    }
    pool.last = job;
    // The caller takes one band itself; wake a worker for each other one.
    if (job->count - 1 >= pool.workers) {
        pthread_cond_broadcast(&pool.work);
    } else {
        for (uint32_t i = 1; i < job->count; ++i) pthread_cond_signal(&pool.work);
    }
    // This job's own bands, while any is left; then wait for the others.
    while (job->next < job->end) RunBand(job, TakeOwnBand(job));
    AwaitBands(job);
}

}  // namespace noise_reducer::frei0r
