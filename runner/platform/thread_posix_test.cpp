#include "runner/platform/thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace runner {
namespace {

TEST(Thread, CarriesItsNameAndStackSize) {
    std::string name;
    std::size_t stack = 0;
    char os_name[16] = {};
    auto thread = Thread::spawn(
        [&] {
            name = current_thread_name();
            pthread_attr_t attributes;
            if (::pthread_getattr_np(::pthread_self(), &attributes) == 0) {
                ::pthread_attr_getstacksize(&attributes, &stack);
                ::pthread_attr_destroy(&attributes);
            }
            ::pthread_getname_np(::pthread_self(), os_name, sizeof os_name);
        },
        // Larger than the system's default, which the thread would get
        // were the size not applied.
        {"a_case_name_longer_than_fifteen", 12 * 1024 * 1024});
    ASSERT_TRUE(thread.ok());
    thread->join();
    EXPECT_EQ(name, "a_case_name_longer_than_fifteen");
    EXPECT_GE(stack, 12u * 1024 * 1024);
    EXPECT_STREQ(os_name, "a_case_name_lon");
}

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

TEST(Thread, AnImpossibleStackIsRefusedAsWouldBlock) {
    auto started = Thread::start([] {}, {std::nullopt, std::size_t{1} << 62});
    ASSERT_TRUE(std::holds_alternative<ThreadStartError>(started));
    const ThreadStartError& error = std::get<ThreadStartError>(started);
    EXPECT_TRUE(error.would_block);
    EXPECT_NE(error.message.find("os error"), std::string::npos) << error.message;
}

}  // namespace
}  // namespace runner
