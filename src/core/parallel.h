// Work beside the calling thread, where the machine has a second processor
// and VEDIZAVO_THREADS allows it. Every user keeps a path that runs all on
// the calling thread, with the same result.
#pragma once

namespace vz {

// How many threads a task may use: VEDIZAVO_THREADS when it is a whole number
// from 1 (1: everything in order on the calling thread), otherwise the
// machine's processors.
unsigned thread_count();

// A thread that runs jobs one at a time, in the order they are given. Without
// a thread (none asked for, or none could be made) each job runs on the
// calling thread when it is given.
class Worker {
public:
    Worker() = default;
    Worker(const Worker &) = delete;
    Worker &operator=(const Worker &) = delete;
    // Waits for the job in hand, then ends the thread.
    ~Worker();

    // Makes the thread when threads > 1; true when there is one.
    bool start(unsigned threads);

    // Waits for the job before, then starts job(arg); arg must outlive the
    // job. What the job writes is the caller's to read after wait().
    void run(void (*job)(void *), void *arg);
    template <class F>
    void run(F *job) {
        run([](void *f) { (*static_cast<F *>(f))(); }, job);
    }
    // Returns once the job given last has ended.
    void wait();

private:
    static void *loop(void *self);

    struct State;
    State *state_ = nullptr;  // the thread and its handshake, while there is one
    bool threaded_ = false;
};

}  // namespace vz
