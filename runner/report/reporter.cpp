#include "runner/report/reporter.hpp"

#include "runner/platform/stdio.hpp"
#include "runner/report/json_reporter.hpp"
#include "runner/report/junit_reporter.hpp"
#include "runner/report/pretty_reporter.hpp"
#include "runner/report/terse_reporter.hpp"
#include "runner/report/use_color.hpp"

namespace runner {

Status write_plain(ReportOutput& output, std::string_view text) {
    RUNNER_TRY(output.write(text));
    return output.flush();
}

Status write_colored(ReportOutput& output, bool use_color, std::string_view text, int colour) {
    if (!use_color || !output.is_terminal()) return write_plain(output, text);
    // A colour the terminal cannot show is skipped; the text is written
    // either way.
    RUNNER_TRY(output.terminal().set_foreground(colour).status());
    RUNNER_TRY(output.write(text));
    RUNNER_TRY(output.terminal().reset_colours().status());
    return output.flush();
}

bool use_color(ColorChoice color, bool no_capture, bool stdout_is_terminal) {
    switch (color) {
        case ColorChoice::Always: return true;
        case ColorChoice::Never: return false;
        case ColorChoice::Auto: break;
    }
    return !no_capture && stdout_is_terminal;
}

std::unique_ptr<Reporter> make_run_reporter(const RunOptions& options, std::uint64_t threads,
                                            ReportOutput output) {
    switch (options.format) {
        case ReportFormat::Pretty:
            return std::make_unique<PrettyReporter>(
                std::move(output), use_color(options.color, options.no_capture, stdout_is_terminal()),
                options.time_limits, threads > 1);
        case ReportFormat::Terse:
            return std::make_unique<TerseReporter>(
                std::move(output), use_color(options.color, options.no_capture, stdout_is_terminal()));
        case ReportFormat::Json: return std::make_unique<JsonReporter>(std::move(output));
        case ReportFormat::Junit: return std::make_unique<JunitReporter>(std::move(output));
    }
    return nullptr;
}

std::unique_ptr<Reporter> make_listing_reporter(const RunOptions& options, ReportOutput output) {
    switch (options.format) {
        case ReportFormat::Terse: return std::make_unique<TerseReporter>(std::move(output), false);
        case ReportFormat::Json: return std::make_unique<JsonReporter>(std::move(output));
        // A document of results has nothing to say about a listing, so
        // junit lists as pretty does.
        case ReportFormat::Pretty:
        case ReportFormat::Junit: break;
    }
    return std::make_unique<PrettyReporter>(std::move(output), false, std::nullopt, false);
}

ReportOutput make_stdout_output() { return ReportOutput(make_stdout_terminal()); }

}  // namespace runner
