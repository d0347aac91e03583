#include "runner/entry.hpp"

#include <cstdlib>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "runner/exec/capture.hpp"
#include "runner/exec/failure.hpp"
#include "runner/exec/run_loop.hpp"
#include "runner/options.hpp"
#include "runner/platform/args.hpp"
#include "runner/platform/interrupt.hpp"
#include "runner/platform/process.hpp"
#include "runner/platform/stdio.hpp"
#include "runner/platform/thread.hpp"
#include "runner/selection.hpp"

namespace runner {

namespace {

constexpr int exit_success = 0;
constexpr int exit_failure = 101;

int report_io_error(const IoError& error) {
    // Standard error is all that is left to tell the user; if it fails too,
    // the status still says what happened.
    (void)write_stderr("error: io error when listing tests: " + error.description() + "\n");
    return exit_failure;
}

// An interrupted run ends here. The report line being written goes out
// whole, and nothing after it.
[[noreturn]] void end_interrupted_run(int status) {
    stdout_lock().lock();
    std::exit(status);
}

}  // namespace

int run_main(int argc, char** argv, std::span<const CaseDescriptor> registry) {
    // Before anything is opened: a closed standard stream keeps its slot.
    hold_closed_standard_streams();
    set_current_thread_name("main");
    const InterruptHandling interrupts(end_interrupted_run);
    // A closed standard output must end as a failed write with a message,
    // not as a silent death by signal.
    ignore_broken_pipe_signal();
    reset_child_exit_signal();

    auto collected = collect_arguments(argc, argv);
    if (const auto* invalid = std::get_if<InvalidArgument>(&collected)) {
        fatal_error("command-line argument " + std::to_string(invalid->index) +
                    " is not valid Unicode: \"" + invalid->shown + "\"");
    }
    const std::vector<std::string>& arguments = std::get<std::vector<std::string>>(collected);

    const std::vector<CaseDescriptor> run_list(registry.begin(), registry.end());

    ParseOutcome parsed = parse_run_options(arguments);
    if (std::holds_alternative<HelpShown>(parsed)) return exit_success;
    if (const auto* rejected = std::get_if<Rejected>(&parsed)) {
        (void)write_stderr("error: " + rejected->message + "\n");
        return exit_failure;
    }
    const RunOptions& options = std::get<RunOptions>(parsed);

    if (options.list) {
        if (Status listed = list_cases(options, run_list); !listed) {
            return report_io_error(listed.error());
        }
        return exit_success;
    }

    std::optional<Expected<bool>> outcome;
    {
        // The hooks live exactly as long as the run; leaving this scope
        // restores the default failure hook whatever the run answered.
        std::optional<CaptureHooks> hooks;
        if (!options.no_capture) hooks.emplace();
        outcome.emplace(run_tests(options, run_list));
    }
    if (!outcome->ok()) return report_io_error(outcome->error());
    return outcome->value() ? exit_success : exit_failure;
}

}  // namespace runner
