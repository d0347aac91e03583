// One case on its own thread: capture, timing, catching its failure, and
// the verdict.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runner/case.hpp"
#include "runner/exec/outcome.hpp"

namespace runner {

// What a failed case left: the failure message (a raised CaseFailure or a
// returned failure text), or, for any other exception, the identifier of
// its type.
struct FailurePayload {
    bool is_text = true;
    std::string text;  // the message, or the type identifier when !is_text

    static FailurePayload message(std::string text) { return {true, std::move(text)}; }
    static FailurePayload non_text(std::string type) { return {false, std::move(type)}; }
};

// Judges how a case ended against its panic expectation and, when limits
// are enforced, its critical time.
CaseOutcome judge_outcome(const CaseDescriptor& descriptor,
                          const std::optional<FailurePayload>& payload,
                          const std::optional<TimeLimits>& limits,
                          std::optional<Duration> exec_time);

// Runs the case function on the calling thread and judges it. With
// `capture`, everything the case prints (and its failure report) lands in
// the record's output instead of the real streams.
CompletedCase run_case(std::size_t id, const CaseDescriptor& descriptor,
                       const CaseFunction& function, bool capture,
                       const std::optional<TimeLimits>& limits);

// The name of the case that run_case is running on the calling thread, or
// empty outside one: how code that a case calls names the case it works for.
const std::string& current_case_name();

// The record of a case that is not run.
CompletedCase ignored_record(std::size_t id, const CaseDescriptor& descriptor);

// The text between double quotes, with backslash escapes for quotes,
// backslashes, control and other invisible characters.
std::string quoted_form(std::string_view text);

// What a case function answers for the termination status its body
// reported: success for 0, else the failure text that names the status.
CaseResult termination_result(std::int64_t status);

}  // namespace runner
