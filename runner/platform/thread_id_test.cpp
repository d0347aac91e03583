/*
 * Checks that the system's thread id repeats on one thread, is nonzero, and differs on a second
 * thread started while the first still runs.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

#include "runner/platform/thread.hpp"

namespace runner {
namespace {

TEST(CurrentOsThreadId, IsStableOnAThreadAndDiffersBetweenThreads) {
    const std::uint64_t main_id = current_os_thread_id();
    EXPECT_EQ(current_os_thread_id(), main_id);
    EXPECT_NE(main_id, 0u);
    std::uint64_t worker_id = 0;
    std::thread([&] { worker_id = current_os_thread_id(); }).join();
    EXPECT_NE(worker_id, 0u);
    EXPECT_NE(worker_id, main_id);
}

}  // namespace
}  // namespace runner
