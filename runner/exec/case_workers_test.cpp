/*
 * Exercises CaseWorkers with real threads, handing over small jobs and checking what they
 * recorded. Most tests put the pool in an inner block, because its destructor joins the workers:
 * once the block ends, the results are complete and can be read without a lock. The last two tests
 * cover the other ways out, a pool told not to wait and a thread start that the system refuses.
 */
#include "runner/exec/case_workers.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "runner/exec/exec_test_support.hpp"
#include "runner/platform/thread.hpp"

namespace runner {
namespace {

using namespace std::chrono_literals;

std::atomic<int> thread_starts{0};

// Counts one per thread start; the empty function it returns leaves the new thread nothing extra
// to run.
std::function<void()> count_start() {
    ++thread_starts;
    return {};
}

TEST(CaseWorkers, RunEveryCaseUnderItsNameOnNoMoreThreadsThanTheLimit) {
    thread_starts = 0;
    set_thread_start_hook(count_start);
    std::mutex lock;
    std::vector<std::string> names;
    std::set<std::uint64_t> threads;
    {
        CaseWorkers workers(2, 0);
        for (int i = 0; i < 12; ++i) {
            const std::string name = "case_" + std::to_string(i);
            ASSERT_FALSE(workers.run(name, [&] {
                std::lock_guard guard(lock);
                names.push_back(current_thread_name());
                threads.insert(current_os_thread_id());
            }));
        }
    }  // waits for every case
    set_thread_start_hook(nullptr);
    std::set<std::string> expected;
    for (int i = 0; i < 12; ++i) expected.insert("case_" + std::to_string(i));
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected);
    EXPECT_EQ(names.size(), 12u);
    // An upper bound, not an exact count: run() starts a second worker only while more jobs are
    // unfinished than there are workers. If each job ends before the next is handed over, one
    // thread runs all 12.
    EXPECT_LE(threads.size(), 2u);
    EXPECT_LE(thread_starts.load(), 2);
    EXPECT_FALSE(threads.contains(current_os_thread_id())) << "a case ran on the caller's thread";
}

TEST(CaseWorkers, OneWorkerRunsTheCasesInTheOrderHandedOver) {
    std::vector<int> order;
    {
        CaseWorkers workers(1, 0);
        // `i` is copied because the job may run after the loop has moved on; `order` needs no lock
        // with a single worker.
        for (int i = 0; i < 20; ++i) ASSERT_FALSE(workers.run("c", [&order, i] { order.push_back(i); }));
    }
    std::vector<int> expected(20);
    for (int i = 0; i < 20; ++i) expected[i] = i;
    EXPECT_EQ(order, expected);
}

TEST(CaseWorkers, TheEndWaitsForACaseStillRunning) {
    std::atomic<bool> finished{false};
    {
        CaseWorkers workers(1, 0);
        ASSERT_FALSE(workers.run("slow", [&] {
            std::this_thread::sleep_for(100ms);
            finished = true;
        }));
    }
    EXPECT_TRUE(finished.load());
}

TEST(CaseWorkers, ARunThatEndedEarlyLeavesItsRunningCaseBehind) {
    // The case left behind shares these, so they live as long as it does
    // and go with it, even when the process ends first.
    auto gate = std::make_shared<testing::Gate>();
    auto released = std::make_shared<std::atomic<bool>>(false);
    {
        CaseWorkers workers(1, 0);
        ASSERT_FALSE(workers.run("stuck", [gate, released] { *released = gate->wait(60s); }));
        // If the worker has not taken the job yet, the destructor drops it from the queue, and
        // `released` stays false just the same.
        workers.leave_running();
    }  // would wait for a minute, and the case would end unreleased
    EXPECT_FALSE(released->load());
    gate->open();
}

TEST(CaseWorkers, AWorkerTheSystemRefusesIsTheCallersToHandle) {
    // No system gives a thread a stack of 2^62 bytes: it is short of memory.
    CaseWorkers workers(1, std::size_t{1} << 62);
    bool ran = false;
    // With no worker to fall back on, run() takes the job out of the queue again before it returns
    // the error.
    const std::optional<ThreadStartError> refused = workers.run("refused", [&] { ran = true; });
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->would_block) << refused->message;
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace runner
