/*
 * Starts threads through Thread::spawn and checks the name each body sees, that destruction waits
 * for the body, and that the start hook runs before it. Bodies write into the test's locals, which
 * are read only after a join, explicit or by destruction, so the plain strings need no lock.
 */
#include "runner/platform/thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>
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

TEST(Thread, TheNameOutlivesTheTextItWasGivenAs) {
    // The thread reads its name only after the creator's text has changed
    // and gone: the thread must hold a name of its own.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::string seen;
    std::optional<Thread> thread;
    {
        std::string given = "a name given by text that goes away";
        auto started = Thread::spawn(
            [&] {
                released.wait();
                seen = current_thread_name();
            },
            {given});
        ASSERT_TRUE(started.ok());
        thread.emplace(std::move(*started));
        // Overwrites the characters in place, so a thread that only pointed at this text would
        // read x's.
        given.assign(given.size(), 'x');
    }
    release.set_value();
    thread->join();
    EXPECT_EQ(seen, "a name given by text that goes away");
}

TEST(Thread, DestructionWaitsForTheBody) {
    std::atomic<bool> done{false};
    {
        auto thread = Thread::spawn([&] {
            // Keeps the body busy past the end of the scope, so a destructor that did not wait
            // would leave done false.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            done = true;
        });
        ASSERT_TRUE(thread.ok());
    }
    EXPECT_TRUE(done.load());
}

std::function<void()> hand_over_a_value() {
    // A literal, because the thread keeps only a view of its name.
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
