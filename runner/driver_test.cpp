#include "runner/driver.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "runner/platform/testing/environment.hpp"

namespace runner {
namespace {

// The process-facing wrappers: real environment, fatal errors end the
// process with status 101 and a failure report that shows where the bad
// value was found.
TEST(ProcessWrappers, FatalValuesEndTheProcessWith101) {
    EXPECT_EXIT(
        {
            const testing::ScopedEnv threads("TEST_THREADS", "0");
            (void)default_concurrency();
        },
        ::testing::ExitedWithCode(101), "TEST_THREADS holds `0`");
    EXPECT_EXIT(
        {
            const testing::ScopedEnv unstable("ALLOW_UNSTABLE", "");
            const testing::ScopedEnv unit("TEST_TIME_UNIT", "500");
            (void)parse_run_options({"prog", "-Zunstable-options", "--ensure-time"});
        },
        ::testing::ExitedWithCode(101),
        "panicked at runner/option_parser\\.cpp:.*\nDuration variable TEST_TIME_UNIT");
}

TEST(ProcessWrappers, TheThreadCountInEffect) {
    RunOptions options;
    options.test_threads = 3;
    // TEST_THREADS is not read when the option gives the count.
    EXPECT_EXIT(
        {
            const testing::ScopedEnv threads("TEST_THREADS", "0");
            std::exit(thread_count(options) == 3 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            const testing::ScopedEnv threads("TEST_THREADS", "5");
            std::exit(thread_count(RunOptions{}) == 5 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace runner
