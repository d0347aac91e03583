#include "runner/platform/thread.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <pthread.h>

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

TEST(Thread, AnImpossibleStackIsRefusedAsWouldBlock) {
    // More address space than the machine has: refused for lack of memory;
    // a size so near the top of the range that rounding it to whole pages
    // would wrap round: refused as invalid, never a crash.
    const std::pair<std::size_t, bool> cases[] = {
        {std::size_t{1} << 62, true}, {SIZE_MAX / 2 + 1, true}, {SIZE_MAX - 4095, false}, {SIZE_MAX, false}};
    for (const auto& [size, would_block] : cases) {
        auto started = Thread::start([] {}, {std::nullopt, size});
        ASSERT_TRUE(std::holds_alternative<ThreadStartError>(started)) << size;
        const ThreadStartError& error = std::get<ThreadStartError>(started);
        EXPECT_EQ(error.would_block, would_block) << size << ": " << error.message;
        EXPECT_NE(error.message.find("os error"), std::string::npos) << error.message;
    }
}

}  // namespace
}  // namespace runner
