// The compact human-readable report: one character per passing or ignored
// case, a line of its own for each failure.
#pragma once

#include "runner/report/reporter.hpp"

namespace runner {

class TerseReporter final : public Reporter {
public:
    // visible_controls: as for the pretty report.
    TerseReporter(ReportOutput output, bool use_color, bool visible_controls = false);

    Status list_case(const CaseDescriptor& descriptor, std::string_view kind_word) override;

    Status begin_run(std::size_t count, std::optional<std::uint64_t> shuffle_seed) override;
    Status case_started(const CaseDescriptor& descriptor) override;
    Status case_timed_out(const CaseDescriptor& descriptor) override;
    Status case_finished(const CaseDescriptor& descriptor, const CaseOutcome& outcome,
                         std::optional<Duration> exec_time, const CapturedOutput& output,
                         const RunState& state) override;
    Expected<bool> end_run(const RunState& state) override;

private:
    Status write_short_result(std::string_view character, int colour);
    Status write_progress();
    Status write_failure_line(const CaseDescriptor& descriptor);

    ReportOutput output_;
    bool use_color_;
    bool visible_controls_;
    std::size_t result_count_ = 0;
    std::size_t line_column_ = 0;
    std::size_t announced_count_ = 0;
};

// This format's entry in the format table's factories.
std::unique_ptr<Reporter> make_terse_run_reporter(const RunOptions& options, std::uint64_t threads,
                                                ReportOutput output);
std::unique_ptr<Reporter> make_terse_listing_reporter(ReportOutput output);

}  // namespace runner
