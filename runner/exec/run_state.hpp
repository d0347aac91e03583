// The books of one run: counters, result lists and the log file.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <optional>
#include <utility>
#include <vector>

#include "runner/exec/outcome.hpp"
#include "runner/io_error.hpp"
#include "runner/options.hpp"
#include "runner/platform/file.hpp"

namespace runner {

using CaseWithOutput = std::pair<CaseDescriptor, CapturedOutput>;

struct RunState {
    std::optional<OutputFile> log_file;
    std::size_t total = 0;
    std::size_t passed = 0;
    std::size_t failed = 0;
    std::size_t ignored = 0;
    std::size_t filtered_out = 0;
    std::size_t measured = 0;
    std::optional<Duration> exec_time;
    std::vector<CaseWithOutput> failures;
    std::vector<CaseWithOutput> successes;
    std::vector<CaseWithOutput> ignores;
    std::vector<CaseWithOutput> time_failures;
    bool display_output = false;

    std::size_t recorded() const { return passed + failed + ignored + measured; }
};

// What an interrupted run says on its way out. The thread that takes the
// interrupt reads it while the run goes on, so it is kept apart from the
// RunState, in counters of its own: process-wide, as a run is.
struct InterruptTally {
    std::atomic<std::size_t> total{0};
    std::atomic<std::size_t> passed{0};
    std::atomic<std::size_t> failed{0};
};
InterruptTally& interrupt_tally();

// "interrupted: P passed, F failed, N not run\n" from the tally; the cases
// not yet finished, ignored or never started are the ones not run.
std::string interrupted_line(const InterruptTally& tally);

// Opens (creating or emptying) the log file when the options name one.
Expected<RunState> make_run_state(const RunOptions& options);

void record_outcome(RunState& state, const CompletedCase& completed);

Status write_log_line(RunState& state, const CaseDescriptor& descriptor,
                      const CaseOutcome& outcome, std::optional<Duration> exec_time);

}  // namespace runner
