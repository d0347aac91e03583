// Runs one scenario of case execution whose effects are process-wide (the
// one-time backtrace note, TEST_BACKTRACE, TEST_MIN_STACK, the hook for
// failures that cannot be caught, fatal errors) and prints what a test
// script checks: each finished case's output after a "=== name" line on
// standard output. The cases' functions are exported so that backtraces
// can name them.
#include <cstdlib>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "runner/exec/capture.hpp"
#include "runner/exec/capture_hooks.hpp"
#include "runner/exec/exec_test_support.hpp"
#include "runner/exec/failure.hpp"
#include "runner/exec/run_loop.hpp"
#include "runner/platform/stdio.hpp"
#include "runner/platform/thread.hpp"

namespace probe {

using runner::CaseResult;

void failing_helper() { runner::raise_failure("the helper failed"); }

CaseResult failing_case() {
    failing_helper();
    return std::nullopt;
}

CaseResult empty_case() { return std::nullopt; }

// An exception cannot leave a noexcept function: std::terminate is called instead, so no handler
// further up ever gets the failure.
void raise_where_it_cannot_be_caught() noexcept { runner::raise_failure("cannot be caught"); }

CaseResult uncatchable_case() {
    runner::print_out("captured before the abort\n");
    raise_where_it_cannot_be_caught();
    return std::nullopt;
}

// Longer than the report buffer, and different for every case.
std::string long_message(const std::string& name) {
    std::string text;
    // For the name long_0 this gives 350 bytes: ten lines of 29 and two, numbered 10 and 11, of
    // 30.
    for (int i = 0; i < 12; ++i) text += name + " line " + std::to_string(i) + " of its message\n";
    return text;
}

// A case function takes no argument, so the text is told apart by the name of the thread it runs
// on.
CaseResult long_failure_case() { runner::raise_failure(long_message(runner::current_thread_name())); }

}  // namespace probe

namespace {

using runner::CaseDescriptor;
using runner::CaseResult;

// Returns the exit code: 0 when the run answers true, 1 when it answers false, 2 when run_plan
// ends without a usable answer. Results are printed only once the run is over.
int run_cases(std::vector<CaseDescriptor> cases, std::uint64_t threads, bool capture) {
    runner::RunPlan plan;
    // The size is read before the element is added, so the indices run 0, 1, 2 in list order.
    for (CaseDescriptor& d : cases) plan.cases.push_back({plan.cases.size(), std::move(d)});
    runner::RunOptions options;
    options.no_capture = !capture;
    runner::RunLoopSettings settings;
    settings.threads = threads;
    runner::testing::RecordingReporter reporter;
    std::optional<runner::CaptureHooks> hooks;
    // The hooks exist only for captured runs: they are in place before run_plan starts and gone
    // before the results are printed.
    if (capture) hooks.emplace();
    auto ended = runner::run_plan(options, plan, reporter, settings);
    hooks.reset();
    const auto* answer = std::get_if<runner::Expected<bool>>(&ended);
    // The variant may hold another alternative, and an Expected may hold an error; value() is read
    // only after both are ruled out.
    if (answer == nullptr || !*answer) return 2;
    for (const runner::CompletedCase& c : reporter.finished)
        (void)runner::write_stdout("=== " + c.descriptor.name + "\n" + c.output);
    return answer->value() ? 0 : 1;
}

std::vector<CaseDescriptor> named(const char* prefix, int count, CaseResult (*function)()) {
    std::vector<CaseDescriptor> cases;
    for (int i = 0; i < count; ++i)
        cases.push_back(runner::testing::make_case(prefix + std::to_string(i), function));
    return cases;
}

}  // namespace

int main(int argc, char** argv) {
    runner::set_current_thread_name("main");
    const std::string scenario = argc > 1 ? argv[1] : "";
    if (scenario == "failures") return run_cases(named("failing_", 3, probe::failing_case), 3, true);
    if (scenario == "one_failure") return run_cases(named("failing_", 1, probe::failing_case), 2, true);
    if (scenario == "uncatchable") return run_cases(named("uncatchable_", 1, probe::uncatchable_case), 2, true);
    if (scenario == "uncaptured_failures") return run_cases(named("long_", 8, probe::long_failure_case), 4, false);
    // There is no return here, so this relies on fatal_error ending the process; if it came back,
    // control would fall through to the unknown scenario message.
    if (scenario == "fatal") runner::fatal_error("malformed value");
    if (scenario == "empty_cases") {
        // For timing by hand: `time exec_probe empty_cases 1000 4`.
        const int count = argc > 2 ? std::atoi(argv[2]) : 1000;
        const std::uint64_t threads = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 4;
        // Unlike run_cases, this path installs no capture hooks and prints no results, so neither
        // adds to the time measured.
        std::vector<CaseDescriptor> cases = named("empty_", count, probe::empty_case);
        runner::RunPlan plan;
        for (CaseDescriptor& d : cases) plan.cases.push_back({plan.cases.size(), std::move(d)});
        runner::RunLoopSettings settings;
        settings.threads = threads;
        runner::testing::RecordingReporter reporter;
        auto ended = runner::run_plan({}, plan, reporter, settings);
        const auto* answer = std::get_if<runner::Expected<bool>>(&ended);
        // Moving the descriptors out leaves the vector at its full length, so its size still
        // counts the planned cases; a run that reports fewer fails even if it answers true.
        return answer && *answer && answer->value() && reporter.finished.size() == cases.size() ? 0 : 1;
    }
    (void)runner::write_stderr("unknown scenario\n");
    return 2;
}
