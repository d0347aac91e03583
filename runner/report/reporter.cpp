/*
 * Writes report text, plain or coloured, and builds the output over standard output. Each helper
 * flushes after its text and returns at the first error, so a caller can stop the report there.
 */
#include "runner/report/reporter.hpp"

#include "runner/platform/console.hpp"
#include "runner/report/console_terminal.hpp"
#include "runner/report/stdout_terminal.hpp"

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
    // Reset comes before the flush, so that the flush also carries the return to normal colours.
    RUNNER_TRY(output.terminal().reset_colours().status());
    return output.flush();
}

ReportOutput make_stdout_output(bool colour) {
    if (!colour) return ReportOutput(std::make_unique<ConsoleTerminal>(open_stdout_console()));
    return ReportOutput(make_stdout_terminal());
}

}  // namespace runner
