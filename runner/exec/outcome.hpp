// Case outcomes and the record a finished case sends home.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "runner/case.hpp"
#include "runner/time_limits.hpp"

namespace runner {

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

}  // namespace runner
