// Durations, the time limits of --report-time and --ensure-time, and the
// way a case's time is shown. Kept apart from case execution so that the
// command line can hold time limits without depending on the run.
#pragma once

#include <chrono>
#include <string>

#include "runner/case.hpp"

namespace runner {

using Duration = std::chrono::nanoseconds;

struct TimeThreshold {
    Duration warn;
    Duration critical;
};

struct TimeLimits {
    bool enforce = false;
    TimeThreshold unit{std::chrono::milliseconds(50), std::chrono::milliseconds(100)};
    TimeThreshold integration{std::chrono::milliseconds(500), std::chrono::milliseconds(1000)};
    TimeThreshold doc{std::chrono::milliseconds(500), std::chrono::milliseconds(1000)};

    TimeThreshold threshold_for(CaseKind kind) const;
    bool is_warn(const CaseDescriptor& descriptor, Duration exec_time) const;
    bool is_critical(const CaseDescriptor& descriptor, Duration exec_time) const;
};

// The period after which a running case is reported as long-running; the
// thresholds of Unknown cases derive from it.
inline constexpr std::chrono::seconds long_running_period{60};

// "0.503s": seconds with exactly three decimals, rounded to the millisecond.
std::string format_case_time(Duration exec_time);

}  // namespace runner
