#include "runner/report/format_reporters.hpp"

#include <array>

#include "runner/report/json_reporter.hpp"
#include "runner/report/junit_reporter.hpp"
#include "runner/report/pretty_reporter.hpp"
#include "runner/report/terse_reporter.hpp"
#include "runner/report_formats.hpp"

namespace runner {

namespace {

struct FormatReporters {
    std::unique_ptr<Reporter> (*run)(const RunOptions&, std::uint64_t, ReportOutput);
    std::unique_ptr<Reporter> (*listing)(ReportOutput);
};

// The factories of each row of report_formats, in the same order.
constexpr std::array<FormatReporters, report_formats.size()> format_reporters{{
    {make_pretty_run_reporter, make_pretty_listing_reporter},
    {make_terse_run_reporter, make_terse_listing_reporter},
    {make_json_run_reporter, make_json_listing_reporter},
    // A document of results has nothing to say about a listing, so junit
    // lists as pretty does.
    {make_junit_run_reporter, make_pretty_listing_reporter},
}};

const FormatReporters& reporters_of(ReportFormat format) {
    return format_reporters[static_cast<std::size_t>(format)];
}

}  // namespace

std::unique_ptr<Reporter> make_run_reporter(const RunOptions& options, std::uint64_t threads,
                                            ReportOutput output) {
    return reporters_of(options.format).run(options, threads, std::move(output));
}

std::unique_ptr<Reporter> make_listing_reporter(const RunOptions& options, ReportOutput output) {
    return reporters_of(options.format).listing(std::move(output));
}

}  // namespace runner
