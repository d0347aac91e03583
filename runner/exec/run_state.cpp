/*
 * Creates the RunState from the options, files finished cases in its counters and lists, and
 * writes their log entries. record_outcome touches no file and write_log_line changes no counter,
 * so a caller can log first and count only when that succeeded. The interrupt tally is
 * process-wide and separate: recording an outcome here does not update it.
 */
#include "runner/exec/run_state.hpp"

#include <memory>
#include <string>

namespace runner {

Expected<RunState> make_run_state(const RunOptions& options) {
    RunState state;
    state.display_output = options.show_output;
    if (options.logfile) {
        auto file = OutputFile::create(*options.logfile);
        if (!file) return file.error();
        state.log_file.emplace(std::move(*file));
    }
    return state;
}

InterruptTally& interrupt_tally() {
    // Never destroyed: the interrupt may come while the process ends.
    static InterruptTally& tally = *std::make_unique<InterruptTally>().release();
    return tally;
}

std::string interrupted_line(const InterruptTally& tally) {
    const std::size_t passed = tally.passed.load();
    const std::size_t failed = tally.failed.load();
    const std::size_t total = tally.total.load();
    // The three counters are read one by one while the run may go on. With a total of 10, 6 passed
    // and 1 failed, 3 are not run; should the total be below the sum, the unsigned subtraction
    // would wrap, so 0 is given.
    const std::size_t done = passed + failed;
    return "interrupted: " + std::to_string(passed) + " passed, " + std::to_string(failed) +
           " failed, " + std::to_string(total > done ? total - done : 0) + " not run\n";
}

void record_outcome(RunState& state, const CompletedCase& completed) {
    switch (completed.outcome.kind) {
        case CaseOutcome::Kind::Ok:
            ++state.passed;
            state.successes.emplace_back(completed.descriptor, completed.output);
            break;
        case CaseOutcome::Kind::Failed:
            ++state.failed;
            state.failures.emplace_back(completed.descriptor, completed.output);
            break;
        case CaseOutcome::Kind::FailedWithMessage:
            ++state.failed;
            // The message goes straight after the output without a separator: "out" and "why" give
            // "outnote: why".
            state.failures.emplace_back(completed.descriptor,
                                        completed.output + "note: " + completed.outcome.message);
            break;
        case CaseOutcome::Kind::Ignored:
            ++state.ignored;
            state.ignores.emplace_back(completed.descriptor, completed.output);
            break;
        case CaseOutcome::Kind::TimeLimitExceeded:
            // Counted as failed but listed apart, so failed equals the sizes of failures and
            // time_failures together.
            ++state.failed;
            state.time_failures.emplace_back(completed.descriptor, completed.output);
            break;
    }
}

namespace {

std::string status_word(const CaseDescriptor& descriptor, const CaseOutcome& outcome) {
    switch (outcome.kind) {
        case CaseOutcome::Kind::Ok: return "ok";
        case CaseOutcome::Kind::Failed: return "failed";
        // The message is used as it is, so one with a newline spreads the entry over several
        // lines.
        case CaseOutcome::Kind::FailedWithMessage: return "failed: " + outcome.message;
        case CaseOutcome::Kind::Ignored:
            return descriptor.ignore_message ? "ignored: " + *descriptor.ignore_message : "ignored";
        case CaseOutcome::Kind::TimeLimitExceeded: return "failed (time limit exceeded)";
    }
    // Reached only for a value outside the enumeration.
    return "failed";
}

}  // namespace

Status write_log_line(RunState& state, const CaseDescriptor& descriptor,
                      const CaseOutcome& outcome, std::optional<Duration> exec_time) {
    if (!state.log_file) return {};
    OutputFile& file = *state.log_file;
    // Three writes, straight to the file: the entry is there as soon as
    // its result has been handled.
    RUNNER_TRY(file.write(status_word(descriptor, outcome) + " " + descriptor.name));
    if (exec_time) RUNNER_TRY(file.write(" <" + format_case_time(*exec_time) + ">"));
    return file.write("\n");
}

}  // namespace runner
