// What the run loop and the listing tell, and the Reporter that hears it.
// The formats that implement Reporter live in runner/report/; the loop and
// the listing never know which one they talk to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "runner/case.hpp"
#include "runner/exec/outcome.hpp"
#include "runner/exec/run_state.hpp"
#include "runner/io_error.hpp"
#include "runner/selection.hpp"

namespace runner {

// What the run loop reports, in this order: FilteredOut, RunStart, then per
// case CaseStarted, at most one CaseTimedOut and CaseFinished.
struct FilteredOut {
    std::size_t count = 0;
};
struct RunStart {
    std::size_t count = 0;
    std::optional<std::uint64_t> shuffle_seed;
};
struct CaseStarted {
    const CaseDescriptor& descriptor;
};
struct CaseTimedOut {
    const CaseDescriptor& descriptor;
};
struct CaseFinished {
    CompletedCase completed;
};
using RunEvent = std::variant<FilteredOut, RunStart, CaseStarted, CaseTimedOut, CaseFinished>;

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

}  // namespace runner
