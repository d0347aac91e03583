// Placeholder until the report formats land: a bare line per result.
#include "runner/report/reporter.hpp"

namespace runner {

// Flushes after each piece so text shows at once. A failed write returns early, without the flush.
Status write_plain(ReportOutput& output, std::string_view text) {
    RUNNER_TRY(output.write(text));
    return output.flush();
}

// The flag and the colour number are ignored, so callers get the bare text either way.
Status write_colored(ReportOutput& output, bool, std::string_view text, int) {
    return write_plain(output, text);
}

namespace {
// Serves both listing and running, and keeps no state besides the output, since each result is
// written as soon as it arrives.
class BareReporter final : public Reporter {
public:
    explicit BareReporter(ReportOutput output) : output_(std::move(output)) {}
    Status list_case(const CaseDescriptor& d, std::string_view kind) override {
        return write_plain(output_, d.name + ": " + std::string(kind) + "\n");
    }
    Status begin_run(std::size_t, std::optional<std::uint64_t>) override { return {}; }
    Status case_started(const CaseDescriptor&) override { return {}; }
    Status case_timed_out(const CaseDescriptor&) override { return {}; }
    // Any outcome that is_failure does not report as a failure prints "ok"; duration and captured
    // output are dropped.
    Status case_finished(const CaseDescriptor& d, const CaseOutcome& outcome,
                         std::optional<Duration>, const CapturedOutput&,
                         const RunState&) override {
        return write_plain(output_, "test " + d.name + " ... " +
                                        (outcome.is_failure() ? "FAILED" : "ok") + "\n");
    }
    // Writes no summary; the answer rests on the failed count alone.
    Expected<bool> end_run(const RunState& state) override { return state.failed == 0; }

private:
    ReportOutput output_;
};
}  // namespace

std::unique_ptr<Reporter> make_run_reporter(const RunOptions&, ReportOutput output) {
    return std::make_unique<BareReporter>(std::move(output));
}

std::unique_ptr<Reporter> make_listing_reporter(const RunOptions&, ReportOutput output) {
    return std::make_unique<BareReporter>(std::move(output));
}

// The terminal comes from make_stdout_terminal, whose implementation here never applies a colour.
ReportOutput make_stdout_output() { return ReportOutput(make_stdout_terminal()); }

}  // namespace runner
