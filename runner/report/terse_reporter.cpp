/*
 * Reports a test run as one character per passed or ignored case, with a counter at the end of
 * each full line and a separate line for each failure. begin_run stores the announced total,
 * case_finished adds results, and end_run writes the closing sections and the summary.
 * result_count_ runs through the whole run, while line_column_ counts the characters on the
 * current line and returns to zero with each counter.
 */
#include "runner/report/terse_reporter.hpp"

#include "runner/platform/stdio.hpp"
#include "runner/report/use_color.hpp"
#include "runner/report/console_text.hpp"

namespace runner {

namespace {

// A line holds at most this many result characters minus one before its
// progress counter.
constexpr std::size_t progress_period = 88;

}  // namespace

TerseReporter::TerseReporter(ReportOutput output, bool use_color, bool visible_controls)
    : output_(std::move(output)), use_color_(use_color), visible_controls_(visible_controls) {}

Status TerseReporter::list_case(const CaseDescriptor& descriptor, std::string_view kind_word) {
    return write_plain(output_, listing_line(descriptor, kind_word));
}

Status TerseReporter::begin_run(std::size_t count, std::optional<std::uint64_t> shuffle_seed) {
    // Kept as the total shown by write_progress and for the single-test check in end_run, so this
    // has to come before any result.
    announced_count_ = count;
    return write_plain(output_, run_start_text(count, shuffle_seed));
}

Status TerseReporter::case_started(const CaseDescriptor&) { return {}; }

// Writes a notice and leaves both counters alone; the case is counted when case_finished reports
// it.
Status TerseReporter::case_timed_out(const CaseDescriptor& descriptor) {
    return write_plain(output_, timed_out_text(descriptor));
}

Status TerseReporter::case_finished(const CaseDescriptor& descriptor, const CaseOutcome& outcome,
                                    std::optional<Duration>, const CapturedOutput&,
                                    const RunState&) {
    switch (outcome.kind) {
        case CaseOutcome::Kind::Ok: return write_short_result(".", colour::green);
        case CaseOutcome::Kind::Ignored: return write_short_result("i", colour::yellow);
        case CaseOutcome::Kind::Failed:
        case CaseOutcome::Kind::FailedWithMessage:
        case CaseOutcome::Kind::TimeLimitExceeded: return write_failure_line(descriptor);
    }
    return {};
}

Status TerseReporter::write_short_result(std::string_view character, int colour) {
    RUNNER_TRY(write_colored(output_, use_color_, character, colour));
    ++result_count_;
    ++line_column_;
    // The column starts at 0, so the test holds at the 87th character: 87 % 88 == 87. With 200
    // cases and no failures, the first full line ends in " 87/200".
    if (line_column_ % progress_period == progress_period - 1) return write_progress();
    return {};
}

Status TerseReporter::write_progress() {
    const std::string text = " " + std::to_string(result_count_) + "/" +
                             std::to_string(announced_count_) + "\n";
    // Without this reset the next failure would write a second counter on an empty line.
    line_column_ = 0;
    return write_plain(output_, text);
}

Status TerseReporter::write_failure_line(const CaseDescriptor& descriptor) {
    // A failure always gets a line of its own; the counter before it says
    // how many results came first.
    if (line_column_ != 0) RUNNER_TRY(write_progress());
    // Counted after the counter is written, so the failure is left out of it but included in later
    // ones: one failure and then 87 passes end in " 88/200".
    ++result_count_;
    RUNNER_TRY(write_plain(output_, descriptor.name + " --- "));
    RUNNER_TRY(write_colored(output_, use_color_, "FAILED", colour::red));
    return write_plain(output_, "\n");
}

Expected<bool> TerseReporter::end_run(const RunState& state) {
    if (state.display_output) {
        RUNNER_TRY(write_results_section(output_, state.successes, "successes", visible_controls_));
    }
    // Written whenever something failed, even when every failure was a
    // time-limit failure and the list is empty.
    if (state.failed != 0) RUNNER_TRY(write_results_section(output_, state.failures, "failures", visible_controls_));
    RUNNER_TRY(write_summary_line(output_, use_color_, state));
    // An ignore message is shown only when the run announced exactly one case and that case was
    // ignored; in larger runs it is left out.
    if (announced_count_ == 1 && state.ignores.size() == 1) {
        const CaseDescriptor& ignored = state.ignores.front().first;
        if (ignored.ignore_message) {
            RUNNER_TRY(write_plain(output_, "test: " + ignored.name + ", ignore_message: " +
                                                *ignored.ignore_message + "\n\n"));
        }
    }
    // True when nothing failed; ignored cases do not count against the run.
    return state.failed == 0;
}

std::unique_ptr<Reporter> make_terse_run_reporter(const RunOptions& options, std::uint64_t threads,
                                                ReportOutput output) {
    (void)threads;
    // Asked once and used twice: as input to the colour choice and as the visible_controls setting
    // for captured output.
    const bool terminal = stdout_is_terminal();
    return std::make_unique<TerseReporter>(
        std::move(output), use_color(options.color, options.no_capture, terminal), terminal);
}

std::unique_ptr<Reporter> make_terse_listing_reporter(ReportOutput output) {
    // Colour is off because list_case writes plain text only.
    return std::make_unique<TerseReporter>(std::move(output), false);
}

}  // namespace runner
