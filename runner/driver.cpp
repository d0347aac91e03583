/*
 * Turns a command line into an exit status. drive() parses the arguments, answers help and
 * rejected options itself, and passes the rest to list() or run(). Both build a reporter on
 * standard output, and run() also prepares a plan and carries it out under capture hooks. Results
 * travel up as variants: a fatal message goes to fatal_error, an I/O error to report_io_error, and
 * what remains becomes the status.
 */
#include "runner/driver.hpp"

#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "runner/exec/capture_hooks.hpp"
#include "runner/exec/failure.hpp"
#include "runner/exec/listing.hpp"
#include "runner/exec/run_loop.hpp"
#include "runner/help_text.hpp"
#include "runner/option_parser.hpp"
#include "runner/platform/stdio.hpp"
#include "runner/platform/system.hpp"
#include "runner/report/format_reporters.hpp"
#include "runner/report/reporter.hpp"
#include "runner/report/use_color.hpp"
#include "runner/report_formats.hpp"
#include "runner/selection.hpp"

namespace runner {

namespace {

int report_io_error(const IoError& error) {
    // Standard error is all that is left to tell the user; if it fails too,
    // the status still says what happened.
    (void)write_stderr("error: io error when listing tests: " + error.description() + "\n");
    return exit_failure;
}

int list(const RunOptions& options, std::span<const CaseDescriptor> run_list) {
    // Listings pass false where run() passes the answer of use_color, so the colour option has no
    // effect on them.
    const std::unique_ptr<Reporter> reporter = make_listing_reporter(options, make_stdout_output(false));
    if (Status listed = list_cases(options, run_list, *reporter); !listed) {
        return report_io_error(listed.error());
    }
    return exit_success;
}

int run(const RunOptions& options, std::span<const CaseDescriptor> run_list) {
    RunLoopSettings settings;
    settings.threads = thread_count(options);
    const std::unique_ptr<Reporter> reporter =
        make_run_reporter(options, settings.threads,
                          make_stdout_output(use_color(options.color, options.no_capture, stdout_is_terminal())));
    auto planned = prepare_run(options, run_list);
    // The std::get below relies on fatal_error not returning.
    if (const auto* fatal = std::get_if<FatalMessage>(&planned)) fatal_error(*fatal);
    // The plan is a reference into the variant above, which has to stay alive until the run is
    // over.
    const RunPlan& plan = std::get<RunPlan>(planned);

    // Declared outside the scope below so that the result outlives the hooks.
    std::optional<RunResult> ended;
    {
        // The hooks live exactly as long as the run; leaving this scope
        // restores the default failure hook whatever the run answered.
        std::optional<CaptureHooks> hooks;
        // With no_capture set the optional stays empty and no hook is installed.
        if (!options.no_capture) hooks.emplace();
        ended.emplace(run_plan(options, plan, *reporter, settings));
    }
    // Looked at only after the hooks are gone, so a fatal message is not raised while they are in
    // place.
    if (const auto* fatal = std::get_if<FatalMessage>(&*ended)) fatal_error(*fatal);
    // Two levels of failure: an error means the reporting broke down, while false means the run
    // completed without passing. Both end in exit_failure, but only the first prints an I/O error.
    const Expected<bool>& passed = std::get<Expected<bool>>(*ended);
    if (!passed.ok()) return report_io_error(passed.error());
    return passed.value() ? exit_success : exit_failure;
}

}  // namespace

ParseOutcome parse_run_options(const std::vector<std::string>& arguments) {
    ParseResult parsed = parse_command_line(arguments, ProcessEnvironment{});
    if (const auto* fatal = std::get_if<FatalMessage>(&parsed)) fatal_error(*fatal);
    if (std::holds_alternative<HelpShown>(parsed)) {
        // Help that cannot be printed is fatal, so a HelpShown answer means the text was written.
        if (Status written = write_stdout(help_text(program_name(arguments))); !written) {
            fatal_error("failed printing the help text to stdout: " +
                        written.error().description());
        }
        return HelpShown{};
    }
    if (auto* rejected = std::get_if<Rejected>(&parsed)) return std::move(*rejected);
    RunOptions& options = std::get<RunOptions>(parsed);
    if (options.logfile) {
        // The warning is advice only; a failed write of it changes nothing.
        // Standard output of json and junit is a document that programs
        // read, which a line of advice before it would break.
        constexpr std::string_view warning = "warning: `--logfile` is deprecated\n";
        const bool document = facts_of(options.format).document;
        (void)(document ? write_stderr(warning) : write_stdout(warning));
    }
    // The name is a reference into the local variant, so without the move the options would be
    // copied.
    return std::move(options);
}

std::uint64_t default_concurrency() {
    auto count = concurrency_from(ProcessEnvironment{}, available_processors());
    if (const auto* fatal = std::get_if<FatalMessage>(&count)) fatal_error(*fatal);
    return std::get<std::uint64_t>(count);
}

std::uint64_t thread_count(const RunOptions& options) {
    // The environment is consulted only when no count was given, so a malformed value there cannot
    // end the process at this point when the option is present.
    return options.test_threads ? *options.test_threads : default_concurrency();
}

int drive(const std::vector<std::string>& arguments, std::span<const CaseDescriptor> run_list,
          std::optional<Partition> partition) {
    ParseOutcome parsed = parse_run_options(arguments);
    if (std::holds_alternative<HelpShown>(parsed)) return exit_success;
    if (const auto* rejected = std::get_if<Rejected>(&parsed)) {
        (void)write_stderr("error: " + rejected->message + "\n");
        return exit_failure;
    }
    RunOptions& options = std::get<RunOptions>(parsed);
    // Assigned even when empty, so the partition comes from the caller alone. It must be set
    // before the options are handed on.
    options.partition = partition;
    return options.list ? list(options, run_list) : run(options, run_list);
}

}  // namespace runner
