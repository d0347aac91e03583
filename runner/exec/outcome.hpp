// Case outcomes, time limits and the record a finished case sends home.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "runner/case.hpp"

namespace runner {

using Duration = std::chrono::nanoseconds;

// Bytes a case printed while capture was on; no encoding imposed.
using CapturedOutput = std::string;

struct CaseOutcome {
    enum class Kind { Ok, Failed, FailedWithMessage, Ignored, TimeLimitExceeded };
    Kind kind = Kind::Ok;
    std::string message;  // only for FailedWithMessage

    static CaseOutcome ok() { return {Kind::Ok, {}}; }
    static CaseOutcome failed() { return {Kind::Failed, {}}; }
    static CaseOutcome failed_with_message(std::string text) {
        return {Kind::FailedWithMessage, std::move(text)};
    }
    static CaseOutcome ignored() { return {Kind::Ignored, {}}; }
    static CaseOutcome time_limit_exceeded() { return {Kind::TimeLimitExceeded, {}}; }

    bool is_failure() const {
        return kind == Kind::Failed || kind == Kind::FailedWithMessage ||
               kind == Kind::TimeLimitExceeded;
    }
    bool operator==(const CaseOutcome&) const = default;
};

struct CompletedCase {
    std::size_t id = 0;
    CaseDescriptor descriptor;
    CaseOutcome outcome;
    std::optional<Duration> exec_time;
    CapturedOutput output;
};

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
