/*
 * Chooses how many threads a task may use and runs jobs on one helper thread through a single-job
 * slot. One mutex guards the slot and the stop flag, and one condition variable announces every
 * change to either. run() fills the slot, loop() empties it once the job has returned, and wait()
 * blocks until it is empty. Where pthreads or the thread itself is unavailable, run() calls the
 * job directly.
 */
#include "core/parallel.h"

#include <cstdlib>
#include <new>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

#if __has_include(<pthread.h>)
#include <pthread.h>
#define VZ_WORKER_THREAD 1
#endif

#include "core/alloc.h"

namespace vz {

namespace {

// The machine's processors, asked of the system rather than of the C++
// library, so that C callers need not link it.
long processors() {
#if defined(_WIN32)
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return static_cast<long>(info.dwNumberOfProcessors);
#else
    return sysconf(_SC_NPROCESSORS_ONLN);
#endif
}

}  // namespace

unsigned thread_count() {
    long n = 0;
    if (const char *text = std::getenv("VEDIZAVO_THREADS")) {
        char *end = nullptr;
        n = std::strtol(text, &end, 10);
        // Trailing characters void the whole setting: "4x" counts as 0 and falls back to the
        // processor count.
        if (end == text || *end != '\0') n = 0;
    }
    if (n < 1) n = processors();
    // Held to 1..64: 100 gives 64, and a processor query that failed with -1 gives 1.
    return n > 64 ? 64u : n > 1 ? static_cast<unsigned>(n) : 1u;
}

#ifdef VZ_WORKER_THREAD

struct Worker::State {
    pthread_t thread{};
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
    void (*job)(void *) = nullptr;  // the job given and not yet ended
    void *arg = nullptr;
    bool stop = false;
};

bool Worker::start(unsigned threads) {
    if (threaded_ || threads < 2) return threaded_;
    void *room = mem_alloc(sizeof(State));
    if (!room) return false;  // then the jobs run here
    // Built in place because the memory comes from mem_alloc; hence the explicit destructor call
    // before each mem_free.
    state_ = new (room) State;
    pthread_attr_t attributes;
    bool made = false;
    if (pthread_attr_init(&attributes) == 0) {
        // Jobs need no more than a calling thread's usual stack.
        (void)pthread_attr_setstacksize(&attributes, size_t{8} << 20);
        made = pthread_create(&state_->thread, &attributes, &Worker::loop, state_) == 0;
        pthread_attr_destroy(&attributes);
    }
    if (!made) {
        state_->~State();
        mem_free(state_);
        state_ = nullptr;
    }
    threaded_ = made;
    return made;
}

void *Worker::loop(void *self) {
    auto *state = static_cast<State *>(self);
    pthread_mutex_lock(&state->lock);
    for (;;) {
        while (!state->job && !state->stop) pthread_cond_wait(&state->changed, &state->lock);
        // Reached without a job only when stop is set, so a job still in the slot is run before
        // the thread ends.
        if (!state->job) break;
        void (*job)(void *) = state->job;
        void *arg = state->arg;
        // The lock is released while the job runs, so that callers can reach the slot and sleep on
        // the condition. A job must not call run() or wait() on its own worker: it would wait for
        // itself.
        pthread_mutex_unlock(&state->lock);
        job(arg);
        pthread_mutex_lock(&state->lock);
        // Cleared after the job has returned, not when it is picked up, since an empty slot is
        // what tells wait() that the results are ready.
        state->job = nullptr;
        pthread_cond_broadcast(&state->changed);
    }
    pthread_mutex_unlock(&state->lock);
    return nullptr;
}

void Worker::run(void (*job)(void *), void *arg) {
    if (!threaded_) {
        job(arg);
        return;
    }
    pthread_mutex_lock(&state_->lock);
    while (state_->job) pthread_cond_wait(&state_->changed, &state_->lock);
    state_->job = job;
    state_->arg = arg;
    pthread_cond_broadcast(&state_->changed);
    pthread_mutex_unlock(&state_->lock);
}

void Worker::wait() {
    if (!threaded_) return;
    pthread_mutex_lock(&state_->lock);
    while (state_->job) pthread_cond_wait(&state_->changed, &state_->lock);
    pthread_mutex_unlock(&state_->lock);
}

Worker::~Worker() {
    if (!threaded_) return;
    pthread_mutex_lock(&state_->lock);
    state_->stop = true;
    pthread_cond_broadcast(&state_->changed);
    pthread_mutex_unlock(&state_->lock);
    pthread_join(state_->thread, nullptr);
    pthread_mutex_destroy(&state_->lock);
    pthread_cond_destroy(&state_->changed);
    state_->~State();
    mem_free(state_);
}

#else

struct Worker::State {};
bool Worker::start(unsigned) { return false; }
void *Worker::loop(void *) { return nullptr; }
void Worker::run(void (*job)(void *), void *arg) { job(arg); }
void Worker::wait() {}
Worker::~Worker() {}

#endif

}  // namespace vz
