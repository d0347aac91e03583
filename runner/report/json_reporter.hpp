// The machine-readable report: one JSON object per line, one line per event.
#pragma once

#include <string>
#include <string_view>

#include "runner/report/reporter.hpp"
#include "runner/text/escape.hpp"

namespace runner {


// Keeps nothing but its output, so a line depends only on the arguments of its call, and one class
// can serve runs and listings.
class JsonReporter final : public Reporter {
public:
    explicit JsonReporter(ReportOutput output);

    Status begin_listing() override;
    // kind_word is written as the type of the line.
    Status list_case(const CaseDescriptor& descriptor, std::string_view kind_word) override;
    Status end_listing(const DiscoveryCounts& counts) override;

    Status begin_run(std::size_t count, std::optional<std::uint64_t> shuffle_seed) override;
    Status case_started(const CaseDescriptor& descriptor) override;
    Status case_timed_out(const CaseDescriptor& descriptor) override;
    Status case_finished(const CaseDescriptor& descriptor, const CaseOutcome& outcome,
                         std::optional<Duration> exec_time, const CapturedOutput& output,
                         const RunState& state) override;
    // The value is true when no case failed, which includes a run of zero cases.
    Expected<bool> end_run(const RunState& state) override;

private:
    // Moved in by the constructor; the lines of all events go through it, unflushed.
    ReportOutput output_;
};

// This format's entry in the format table's factories.
std::unique_ptr<Reporter> make_json_run_reporter(const RunOptions& options, std::uint64_t threads,
                                                ReportOutput output);
// Creates the same class as the run factory.
std::unique_ptr<Reporter> make_json_listing_reporter(ReportOutput output);

}  // namespace runner
