// The worker runs jobs in order on its own thread, or at once on the calling
// thread when it has none; VEDIZAVO_THREADS decides how many threads there
// may be. The test command also runs these under ThreadSanitizer.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "core/parallel.h"
#include "support/env_var.h"

namespace {

struct Append {
    std::vector<int> *seen;
    int value;
    std::thread::id *ranOn;
    void operator()() {
        seen->push_back(value);
        *ranOn = std::this_thread::get_id();
    }
};

TEST(Worker, RunsJobsInOrderOnItsOwnThread) {
    std::vector<int> seen;
    std::thread::id ranOn;
    std::vector<Append> jobs;
    // The worker is given pointers to these jobs, so the vector is filled completely before the
    // first run; a later push_back could move them.
    for (int i = 0; i < 200; ++i) jobs.push_back({&seen, i, &ranOn});
    vz::Worker worker;
    // The count includes the calling thread: 2 gives the worker a thread of its own, while 1 gives
    // it none and start returns false.
    ASSERT_TRUE(worker.start(2));
    EXPECT_TRUE(worker.start(2)) << "a second start keeps the thread";
    for (Append &job : jobs) worker.run(&job);
    // Jobs write seen and ranOn without a lock, so this thread may read them only after wait.
    worker.wait();
    ASSERT_EQ(seen.size(), jobs.size());
    for (int i = 0; i < 200; ++i) EXPECT_EQ(seen[static_cast<size_t>(i)], i);
    EXPECT_NE(ranOn, std::this_thread::get_id());
}

TEST(Worker, WithoutAThreadRunsEachJobWhenGiven) {
    std::vector<int> seen;
    std::thread::id ranOn;
    Append job{&seen, 7, &ranOn};
    vz::Worker worker;
    EXPECT_FALSE(worker.start(1));
    worker.run(&job);
    EXPECT_EQ(seen, std::vector<int>{7});
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    worker.wait();
}

TEST(Worker, EndsOnlyAfterTheJobInHand) {
    bool done = false;
    auto slow = [&done] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        done = true;
    };
    {
        // No wait is called here; leaving the block has to wait for the job, which still refers to
        // done.
        vz::Worker worker;
        ASSERT_TRUE(worker.start(2));
        worker.run(&slow);
    }
    EXPECT_TRUE(done);
}

TEST(Worker, ThreadCountFollowsTheVariable) {
    unsigned machine;
    {
        EnvVar unset{"VEDIZAVO_THREADS", nullptr};
        machine = vz::thread_count();
    }
    ASSERT_GE(machine, 1u);
    // Numbers above 64 are cut to 64. Zero, negative numbers and text that is not wholly a number
    // fall back to the machine's count, so "2x" does not mean 2.
    const struct {
        const char *text;
        unsigned count;
    } cases[] = {{"1", 1}, {"3", 3}, {"1000", 64}, {"0", machine}, {"-2", machine},
                 {"two", machine}, {"2x", machine}, {"", machine}};
    for (const auto &c : cases) {
        EnvVar threads{"VEDIZAVO_THREADS", c.text};
        EXPECT_EQ(vz::thread_count(), c.count) << "VEDIZAVO_THREADS=\"" << c.text << "\"";
    }
}

}  // namespace
