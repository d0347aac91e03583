// Where the report formats write, and how one is chosen. The Reporter
// interface they implement sits beside the run loop (exec/events.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "runner/exec/events.hpp"
#include "runner/io_error.hpp"
#include "runner/options.hpp"
#include "runner/report/terminal.hpp"

namespace runner {

// Where a reporter writes: a Terminal over standard output, or plain
// standard output when no Terminal was made (then colour never applies).
class ReportOutput {
public:
    explicit ReportOutput(std::unique_ptr<Terminal> terminal, bool is_terminal = true)
        : terminal_(std::move(terminal)), is_terminal_(is_terminal) {}

    Status write(std::string_view bytes) { return terminal_->write(bytes); }
    Status flush() { return terminal_->flush(); }
    bool is_terminal() const { return is_terminal_; }
    Terminal& terminal() { return *terminal_; }

private:
    std::unique_ptr<Terminal> terminal_;
    bool is_terminal_;
};

// Write the text in full, then flush.
Status write_plain(ReportOutput& output, std::string_view text);
// With colour on and a Terminal: set the colour, write, reset, flush.
// Otherwise as write_plain.
Status write_colored(ReportOutput& output, bool use_color, std::string_view text, int colour);

// A ReportOutput over the real standard output. The terminal lookup (a
// description file found, read and parsed) is made only when `colour` says
// the report may colour its text: without colour every terminal writes the
// same bytes, and a run whose output is piped need not pay for it.
ReportOutput make_stdout_output(bool colour = true);

}  // namespace runner
