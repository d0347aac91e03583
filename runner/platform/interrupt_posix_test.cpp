#include "runner/platform/interrupt.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <thread>
#include <unistd.h>

#include "runner/platform/process.hpp"

namespace runner {
namespace {

using namespace std::chrono_literals;

// Ends the process with the status it is given, provided the running
// processes were stopped first (a start is then refused); with 1 if not.
[[noreturn]] void end_after_stopping(int status) {
    ProcessCommand command;
    command.program = "/bin/true";
    auto refused = run_process(command);
    std::_Exit(refused.ok() && refused->stopped ? status : 1);
}

// Each row runs in a process of its own: interrupt handling lasts as long
// as the process. It sends the signal to the whole process, as kill(1) and
// a terminal do, and then waits long enough for the handling thread to
// take it; a process that is still there then ends with 0.
TEST(InterruptHandling, EndsTheProcessWithTheSignalsStatusAfterStoppingTheTools) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        int signal;
        bool ignored_before;  // as in a program started in the background
        bool handling_over;   // the handling object is gone when it comes
        int status;
    } cases[] = {
        {SIGINT, false, false, 128 + SIGINT},
        {SIGTERM, false, false, 128 + SIGTERM},
        {SIGHUP, false, false, 128 + SIGHUP},
        {SIGINT, true, false, 0},
        {SIGTERM, false, true, 0},
    };
    for (const auto& [signal, ignored_before, handling_over, status] : cases) {
        EXPECT_EXIT(
            {
                if (ignored_before) std::signal(signal, SIG_IGN);
                std::optional<InterruptHandling> handling(std::in_place, end_after_stopping);
                if (handling_over) handling.reset();
                ::kill(::getpid(), signal);
                std::this_thread::sleep_for(500ms);
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(status), "")
            << "signal " << signal;
    }
}

}  // namespace
}  // namespace runner
