// The interface every report format implements, and how one is chosen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "runner/case.hpp"
#include "runner/exec/outcome.hpp"
#include "runner/exec/run_state.hpp"
#include "runner/io_error.hpp"
#include "runner/options.hpp"
#include "runner/report/terminal.hpp"
#include "runner/selection.hpp"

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

class Reporter {
public:
    virtual ~Reporter() = default;

    virtual Status begin_listing() { return {}; }
    virtual Status list_case(const CaseDescriptor&, std::string_view /*kind_word*/) { return {}; }
    virtual Status end_listing(const DiscoveryCounts&) { return {}; }

    virtual Status begin_run(std::size_t count, std::optional<std::uint64_t> shuffle_seed) = 0;
    virtual Status case_started(const CaseDescriptor& descriptor) = 0;
    virtual Status case_timed_out(const CaseDescriptor& descriptor) = 0;
    virtual Status case_finished(const CaseDescriptor& descriptor, const CaseOutcome& outcome,
                                 std::optional<Duration> exec_time, const CapturedOutput& output,
                                 const RunState& state) = 0;
    // Writes the summary; answers whether the run succeeded (failed == 0).
    virtual Expected<bool> end_run(const RunState& state) = 0;
};

// The reporter of a run, for the format, colour rule and thread count.
std::unique_ptr<Reporter> make_run_reporter(const RunOptions& options, ReportOutput output);
// The reporter of a listing (never coloured).
std::unique_ptr<Reporter> make_listing_reporter(const RunOptions& options, ReportOutput output);

// A ReportOutput over the real standard output, through the terminal lookup.
ReportOutput make_stdout_output();

}  // namespace runner
