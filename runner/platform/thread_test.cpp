#include "runner/platform/thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace runner {
namespace {

TEST(Thread, WithoutANameItIsUnnamed) {
    std::string name;
    {
        auto thread = Thread::spawn([&] { name = current_thread_name(); });
        ASSERT_TRUE(thread.ok());
    }  // destruction joins
    EXPECT_EQ(name, "<unnamed>");
}

TEST(Thread, DestructionWaitsForTheBody) {
    std::atomic<bool> done{false};
    {
        auto thread = Thread::spawn([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            done = true;
        });
        ASSERT_TRUE(thread.ok());
    }
    EXPECT_TRUE(done.load());
}

std::function<void()> hand_over_a_value() {
    return [] { set_current_thread_name("given by the hook"); };
}

TEST(Thread, TheStartHookRunsFirstOnTheNewThread) {
    set_thread_start_hook(hand_over_a_value);
    std::string name;
    Thread::spawn([&] { name = current_thread_name(); })->join();
    set_thread_start_hook(nullptr);
    EXPECT_EQ(name, "given by the hook");
    Thread::spawn([&] { name = current_thread_name(); })->join();
    EXPECT_EQ(name, "<unnamed>");
}

}  // namespace
}  // namespace runner
