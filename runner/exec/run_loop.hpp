// The run: cases on worker threads, events through one handler, a summary.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "runner/case.hpp"
#include "runner/exec/events.hpp"
#include "runner/exec/outcome.hpp"
#include "runner/exec/run_state.hpp"
#include "runner/fatal_message.hpp"
#include "runner/io_error.hpp"
#include "runner/options.hpp"
#include "runner/selection.hpp"

namespace runner {

// Writes the log entry, calls the reporter and updates the tally, in that
// order. On an error nothing is recorded.
Status handle_event(RunState& state, Reporter& reporter, const RunEvent& event);

// How the loop runs, apart from the options.
struct RunLoopSettings {
    // Cases running at once; 1 runs them one after another.
    std::uint64_t threads = 1;
    // How long a case runs before it is reported as long-running.
    std::chrono::nanoseconds warning_period = long_running_period;
    // Runs on each worker right after it sent its result; lets tests fail a
    // worker late.
    std::function<void()> after_result_sent;
};

// How a run ended: the summary's answer (whether every case passed) or the
// first input/output error of the report or the log file; or a condition
// that stops the program, which the caller ends it with.
using RunResult = std::variant<Expected<bool>, FatalMessage>;

// The run after preparation: the RunState and its log file, the events of
// the plan through the reporter, and the reporter's summary.
RunResult run_plan(const RunOptions& options, const RunPlan& plan, Reporter& reporter,
                   const RunLoopSettings& settings);

// The stack size of worker threads: TEST_MIN_STACK, read when the first
// worker starts, else 2 MiB.
std::size_t worker_stack_size();

// Whether the main thread may run the cases of a sequential run itself:
// TEST_MIN_STACK is not set and the main thread's stack may grow to a
// worker's size with room to spare.
bool main_stack_suffices();

// The least stack a worker gets, whatever TEST_MIN_STACK asks: the runner's
// own part of a case needs it, above all the failure report, whose
// backtrace demangles symbols on the stack. Smaller stacks overflowed there
// and took the whole program down.
inline constexpr std::size_t least_worker_stack_size = 256 * 1024;

// The worker stack size for a TEST_MIN_STACK value (nothing when it is not
// set or not a number): the default, the value, or at least the least.
std::size_t stack_size_for(std::optional<std::uint64_t> requested);

}  // namespace runner
