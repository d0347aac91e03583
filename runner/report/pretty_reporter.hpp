// The default human-readable report: one line per case.
#pragma once

#include <optional>

#include "runner/report/reporter.hpp"

namespace runner {

class PrettyReporter final : public Reporter {
public:
    // report_time: the run's time limits when case times are to be shown.
    // multithreaded: cases may finish out of start order, so a case's line
    // is written whole when it finishes.
    // visible_controls: standard output is a terminal, where the captured
    // output of the results sections shows control bytes as visible forms.
    PrettyReporter(ReportOutput output, bool use_color, std::optional<TimeLimits> report_time,
                   bool multithreaded, bool visible_controls = false);

    Status list_case(const CaseDescriptor& descriptor, std::string_view kind_word) override;
    Status end_listing(const DiscoveryCounts& counts) override;

    Status begin_run(std::size_t count, std::optional<std::uint64_t> shuffle_seed) override;
    Status case_started(const CaseDescriptor& descriptor) override;
    Status case_timed_out(const CaseDescriptor& descriptor) override;
    Status case_finished(const CaseDescriptor& descriptor, const CaseOutcome& outcome,
                         std::optional<Duration> exec_time, const CapturedOutput& output,
                         const RunState& state) override;
    Expected<bool> end_run(const RunState& state) override;

private:
    Status write_result_word(const CaseDescriptor& descriptor, const CaseOutcome& outcome);
    Status write_time(const CaseDescriptor& descriptor, Duration exec_time);

    ReportOutput output_;
    bool use_color_;
    std::optional<TimeLimits> report_time_;
    bool multithreaded_;
    bool visible_controls_;
};

// This format's entry in the format table's factories.
std::unique_ptr<Reporter> make_pretty_run_reporter(const RunOptions& options, std::uint64_t threads,
                                                ReportOutput output);
std::unique_ptr<Reporter> make_pretty_listing_reporter(ReportOutput output);

}  // namespace runner
