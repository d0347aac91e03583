/*
 * Writes the human-readable report, one line per case, followed by the output sections and a
 * summary. Each result line is built from a name part, a result word, an optional time and a line
 * feed. With one thread the name part is written by case_started and the remainder by
 * case_finished; with several, case_finished writes it all, so lines of cases running together do
 * not mix. For that reason case_started must come before case_finished for the same case. The
 * first failed write ends the method and is passed to the caller.
 */
#include "runner/report/pretty_reporter.hpp"

#include "runner/platform/stdio.hpp"
#include "runner/report/use_color.hpp"
#include "runner/report/console_text.hpp"

namespace runner {

namespace {

// The mode shown after a case name; ignored cases never show one. It comes
// from the descriptor alone, so the name part reads the same whether it is
// written when the case starts or when it finishes.
std::string_view mode_of(const CaseDescriptor& descriptor) {
    // The first match wins: a case that should panic and also has build_only set shows "should
    // panic".
    if (descriptor.ignore) return {};
    if (descriptor.should_panic.kind != PanicExpectation::Kind::NotExpected) return "should panic";
    if (descriptor.fails_to_compile) return "compile fail";
    if (descriptor.build_only) return "compile";
    return {};
}

// Ends in "... " so the result word can follow directly, as in "test a::b - should panic ... ".
std::string name_part(const CaseDescriptor& descriptor) {
    const std::string_view mode = mode_of(descriptor);
    if (mode.empty()) return "test " + descriptor.name + " ... ";
    return "test " + descriptor.name + " - " + std::string(mode) + " ... ";
}

}  // namespace

PrettyReporter::PrettyReporter(ReportOutput output, bool use_color,
                               std::optional<TimeLimits> report_time, bool multithreaded,
                               bool visible_controls)
    : output_(std::move(output)),
      use_color_(use_color),
      report_time_(std::move(report_time)),
      multithreaded_(multithreaded),
      visible_controls_(visible_controls) {}

Status PrettyReporter::list_case(const CaseDescriptor& descriptor, std::string_view kind_word) {
    return write_plain(output_, listing_line(descriptor, kind_word));
}

Status PrettyReporter::end_listing(const DiscoveryCounts& counts) {
    return write_plain(output_, listing_count_text(counts));
}

Status PrettyReporter::begin_run(std::size_t count, std::optional<std::uint64_t> shuffle_seed) {
    return write_plain(output_, run_start_text(count, shuffle_seed));
}

Status PrettyReporter::case_started(const CaseDescriptor& descriptor) {
    // With one thread the line opens now, so anything the case prints with
    // capture off lands between the name and the result.
    if (multithreaded_) return {};
    return write_plain(output_, name_part(descriptor));
}

// Written at once in both threading modes. With one thread the case's own line is still open at
// this point, so the notice lands after its name part.
Status PrettyReporter::case_timed_out(const CaseDescriptor& descriptor) {
    return write_plain(output_, timed_out_text(descriptor));
}

Status PrettyReporter::case_finished(const CaseDescriptor& descriptor, const CaseOutcome& outcome,
                                     std::optional<Duration> exec_time, const CapturedOutput&,
                                     const RunState&) {
    // case_started skipped the name for multithreaded runs, so it is written here. Both places
    // test the same flag, which keeps the name from appearing twice or not at all.
    if (multithreaded_) RUNNER_TRY(write_plain(output_, name_part(descriptor)));
    RUNNER_TRY(write_result_word(descriptor, outcome));
    // Needs both the limits and a measured time; write_time relies on this check when it
    // dereferences report_time_.
    if (report_time_ && exec_time) RUNNER_TRY(write_time(descriptor, *exec_time));
    return write_plain(output_, "\n");
}

Status PrettyReporter::write_result_word(const CaseDescriptor& descriptor,
                                         const CaseOutcome& outcome) {
    switch (outcome.kind) {
        case CaseOutcome::Kind::Ok:
            return write_colored(output_, use_color_, "ok", colour::green);
        case CaseOutcome::Kind::Failed:
        case CaseOutcome::Kind::FailedWithMessage:
            return write_colored(output_, use_color_, "FAILED", colour::red);
        case CaseOutcome::Kind::Ignored:
            // The reason is joined to the word before colouring, so "ignored, later" is yellow as
            // a whole.
            if (descriptor.ignore_message) {
                return write_colored(output_, use_color_, "ignored, " + *descriptor.ignore_message,
                                     colour::yellow);
            }
            return write_colored(output_, use_color_, "ignored", colour::yellow);
        case CaseOutcome::Kind::TimeLimitExceeded:
            return write_colored(output_, use_color_, "FAILED (time limit exceeded)", colour::red);
    }
    return {};
}

Status PrettyReporter::write_time(const CaseDescriptor& descriptor, Duration exec_time) {
    const std::string text = " <" + format_case_time(exec_time) + ">";
    // Critical is tested before warn, so a time that meets both is red. Without colour the limits
    // are not consulted and the time is written plain.
    if (use_color_ && report_time_->is_critical(descriptor, exec_time)) {
        return write_colored(output_, use_color_, text, colour::red);
    }
    if (use_color_ && report_time_->is_warn(descriptor, exec_time)) {
        return write_colored(output_, use_color_, text, colour::yellow);
    }
    return write_plain(output_, text);
}

// Successes come first, and only on request, then failures, then time limit failures, with the
// summary line last.
Expected<bool> PrettyReporter::end_run(const RunState& state) {
    if (state.display_output) {
        RUNNER_TRY(write_results_section(output_, state.successes, "successes", visible_controls_));
    }
    if (state.failed != 0) {
        // Cases over their time limit are kept in a list of their own, so failed can be nonzero
        // while this list is empty; the check avoids a heading with nothing under it.
        if (!state.failures.empty()) {
            RUNNER_TRY(write_results_section(output_, state.failures, "failures", visible_controls_));
        }
        if (!state.time_failures.empty()) {
            RUNNER_TRY(write_results_section(output_, state.time_failures,
                                             "failures (time limit exceeded)", visible_controls_));
        }
    }
    RUNNER_TRY(write_summary_line(output_, use_color_, state));
    return state.failed == 0;
}

std::unique_ptr<Reporter> make_pretty_run_reporter(const RunOptions& options, std::uint64_t threads,
                                                ReportOutput output) {
    // Asked once and used twice: it feeds the colour decision and also becomes visible_controls,
    // which end_run hands to the output sections.
    const bool terminal = stdout_is_terminal();
    // Exactly one thread selects the mode where the name is written at the start of a case; a
    // count of 0 would select it too.
    return std::make_unique<PrettyReporter>(std::move(output),
                                            use_color(options.color, options.no_capture, terminal),
                                            options.time_limits, threads > 1, terminal);
}

// Listing writes no result words or times, so colour is off and no limits are given.
std::unique_ptr<Reporter> make_pretty_listing_reporter(ReportOutput output) {
    return std::make_unique<PrettyReporter>(std::move(output), false, std::nullopt, false);
}

}  // namespace runner
