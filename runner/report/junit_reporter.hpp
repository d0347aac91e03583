// The build-server report: one JUnit XML document, on one line, written
// when the run ends.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runner/report/reporter.hpp"

namespace runner {

// The class name given to a unit case whose name has no module path.
inline constexpr std::string_view root_module_class_name = "root";

// The class name and test name a case is reported under.
std::pair<std::string, std::string> class_and_name(const CaseDescriptor& descriptor);

// An attribute value from a case: "&", "<", the quotation mark, the line
// feed and the carriage return escaped, and every character XML 1.0 forbids
// written as \u{hex}.
std::string xml_attribute_escape(std::string_view text);

// Captured output as one or more CDATA sections on a single line: line
// feeds, carriage returns, "]]>" and "<?" are moved outside the sections,
// and characters XML 1.0 forbids are written as \u{hex}.
std::string to_cdata(std::string_view output);

class JunitReporter final : public Reporter {
public:
    explicit JunitReporter(ReportOutput output);

    Status begin_run(std::size_t count, std::optional<std::uint64_t> shuffle_seed) override;
    Status case_started(const CaseDescriptor& descriptor) override;
    Status case_timed_out(const CaseDescriptor& descriptor) override;
    Status case_finished(const CaseDescriptor& descriptor, const CaseOutcome& outcome,
                         std::optional<Duration> exec_time, const CapturedOutput& output,
                         const RunState& state) override;
    Expected<bool> end_run(const RunState& state) override;

private:
    struct RecordedResult {
        CaseDescriptor descriptor;
        CaseOutcome outcome;
        Duration duration;
        CapturedOutput output;
    };

    Status write_result(const RecordedResult& result, bool display_output);

    ReportOutput output_;
    std::vector<RecordedResult> results_;
};

// This format's entry in the format table's factories.
std::unique_ptr<Reporter> make_junit_run_reporter(const RunOptions& options, std::uint64_t threads,
                                                ReportOutput output);

}  // namespace runner
