/*
 * Runs one case on the calling thread and turns whatever comes out of it into a record. run_case
 * sets two pieces of per-thread state, the capture target and the running case, calls the
 * function, and reduces a returned text or a caught exception to an optional payload. Once that
 * state is cleared, judge_outcome weighs the payload against the panic expectation and the time
 * limits. Failure texts that quote a message or an expectation pass through quoted_form, so
 * invisible characters show up in them.
 */
#include "runner/exec/run_case.hpp"

#include <cxxabi.h>

#include <chrono>
#include <memory>
#include <new>
#include <utility>

#include "runner/exec/backtrace.hpp"
#include "runner/exec/capture.hpp"
#include "runner/exec/failure.hpp"
#include "runner/text/escape.hpp"
#include "runner/text/utf8.hpp"

namespace runner {

namespace {

// A case without a source path gets the sentence alone; otherwise a position such as " at
// a.cpp:3:5" follows.
std::string did_not_fail_text(const CaseDescriptor& descriptor) {
    std::string text = "test did not panic as expected";
    if (!descriptor.source_path.empty())
        text += " at " + descriptor.source_path + ":" + std::to_string(descriptor.start_line) + ":" +
                std::to_string(descriptor.start_col);
    return text;
}

// The leading spaces line up the colons of the two labels, so the quoted texts start in the same
// column.
std::string wrong_message_text(const std::string& message, const std::string& expected) {
    return "panic did not contain expected string\n"
           "      panic message: " +
           quoted_form(message) + "\n expected substring: " + quoted_form(expected);
}

std::string non_text_text(const std::string& type, const std::string& expected) {
    return "expected panic with string value,\n found non-string value: `" + type +
           "`\n     expected substring: " + quoted_form(expected);
}

// Controls, line and paragraph separators, and the invisible format
// characters that would hide or reorder text.
bool is_printable(char32_t c) {
    // Newline, return, tab and zero do not arrive here from quoted_form, whose switch gives them
    // short escapes first.
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
    if (c == 0xAD || c == 0x061C || c == 0x180E || c == 0xFEFF) return false;
    if ((c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
        (c >= 0x2060 && c <= 0x206F) || (c >= 0xFFF9 && c <= 0xFFFB))
        return false;
    return true;
}

// The case running on this thread, for current_case_name().
thread_local const CaseDescriptor* running_case = nullptr;

}  // namespace

// Answers a reference into the running descriptor, so it must not be kept past the case. The
// pointer is per thread: a thread that the case starts itself gets the empty name.
const std::string& current_case_name() {
    static const std::string none;
    return running_case != nullptr ? running_case->name : none;
}

// Takes one decoded sequence off the front per turn, so it ends only because each sequence has a
// length above zero. Printable characters keep their original bytes: a"b comes out as "a\"b".
std::string quoted_form(std::string_view text) {
    std::string quoted = "\"";
    while (!text.empty()) {
        const Utf8Sequence sequence = decode_utf8(text);
        if (!sequence.valid) {
            // Not UTF-8: shown as the replacement character, as everywhere
            // else where bytes cannot be shown as text.
            quoted += replacement_character;
            text.remove_prefix(sequence.length);
            continue;
        }
        switch (sequence.code_point) {
            case U'\\': quoted += "\\\\"; break;
            case U'"': quoted += "\\\""; break;
            case U'\n': quoted += "\\n"; break;
            case U'\r': quoted += "\\r"; break;
            case U'\t': quoted += "\\t"; break;
            case U'\0': quoted += "\\0"; break;
            default:
                if (is_printable(sequence.code_point))
                    quoted.append(text.substr(0, sequence.length));
                else
                    append_code_point_escape(quoted, sequence.code_point);
        }
        text.remove_prefix(sequence.length);
    }
    return quoted + "\"";
}

// The expectation is judged first and its mismatches return at once. Only a case that ended as
// expected goes on to the time check, so a slow case that also failed is reported as failed, not
// as too slow.
CaseOutcome judge_outcome(const CaseDescriptor& descriptor,
                          const std::optional<FailurePayload>& payload,
                          const std::optional<TimeLimits>& limits,
                          std::optional<Duration> exec_time) {
    const PanicExpectation& expectation = descriptor.should_panic;
    switch (expectation.kind) {
        case PanicExpectation::Kind::NotExpected:
            if (payload) return CaseOutcome::failed();
            break;
        case PanicExpectation::Kind::Expected:
            if (!payload) return CaseOutcome::failed_with_message(did_not_fail_text(descriptor));
            break;
        case PanicExpectation::Kind::ExpectedWithMessage:
            if (!payload) return CaseOutcome::failed_with_message(did_not_fail_text(descriptor));
            // Must come before the search: the text is a type name here, and an expected substring
            // could match it by accident.
            if (!payload->is_text)
                return CaseOutcome::failed_with_message(
                    non_text_text(payload->text, expectation.text));
            if (payload->text.find(expectation.text) == std::string::npos)
                return CaseOutcome::failed_with_message(
                    wrong_message_text(payload->text, expectation.text));
            break;
    }
    // Without enforce, a case past its critical time still passes; the time is merely recorded.
    if (limits && exec_time && limits->enforce && limits->is_critical(descriptor, *exec_time))
        return CaseOutcome::time_limit_exceeded();
    return CaseOutcome::ok();
}

CompletedCase run_case(std::size_t id, const CaseDescriptor& descriptor,
                       const CaseFunction& function, bool capture,
                       const std::optional<TimeLimits>& limits) {
    // Made even without capture, so that the record can be filled the same way at the end; no
    // thread is pointed at it then.
    const auto buffer = std::make_shared<CaptureBuffer>();
    // Clears the thread's capture target however the case ends.
    struct CaptureScope {
        // Without a target, both ends of the scope leave the thread's capture setting alone.
        explicit CaptureScope(const CaptureTarget* target) : active(target != nullptr) {
            if (active) set_capture_target(target);
        }
        ~CaptureScope() {
            if (active) set_capture_target(nullptr);
        }
        CaptureScope(const CaptureScope&) = delete;
        CaptureScope& operator=(const CaptureScope&) = delete;
        bool active;
    };

    // Names the case on its thread however it ends.
    struct RunningScope {
        // Keeps only the address, so the descriptor must outlive the scope. The end resets to
        // null, not to an earlier value, so runs must not nest on one thread.
        explicit RunningScope(const CaseDescriptor& descriptor) { running_case = &descriptor; }
        ~RunningScope() { running_case = nullptr; }
        RunningScope(const RunningScope&) = delete;
        RunningScope& operator=(const RunningScope&) = delete;
    };

    std::optional<FailurePayload> payload;
    std::optional<Duration> exec_time;
    {
        // Encloses the handlers as well as the call, because the reports they write look up the
        // thread's capture target.
        CaptureScope scope(capture ? &buffer : nullptr);
        RunningScope running(descriptor);
        std::optional<std::chrono::steady_clock::time_point> start;
        // Without limits the clock is not read and the record carries no time.
        if (limits) start = std::chrono::steady_clock::now();
        try {
            if (CaseResult failure = call_case_function(function))
                payload = FailurePayload::message(std::move(*failure));
        } catch (const CaseFailure& failure) {
            // Its report was written when it was raised.
            payload = FailurePayload::message(failure.message());
        } catch (abi::__forced_unwind&) {
            // This handler must stand before the catch-all, which would swallow the unwinding. No
            // record is returned on this path, but both scopes still clean up.
            throw;  // a cancelled thread must go on unwinding
        } catch (const std::bad_alloc&) {
            // Said plainly: the type's name tells a reader nothing.
            const std::string message = "out of memory";
            write_failure_report(message,
                                 {descriptor.source_path, descriptor.start_line, descriptor.start_col});
            // A text payload, so a case that expects a panic containing "memory" passes.
            payload = FailurePayload::message(message);
        } catch (...) {
            // Any other exception was thrown past the failure machinery, so
            // nothing has reported it yet; its place is the case itself.
            write_failure_report(describe_current_exception(),
                                 {descriptor.source_path, descriptor.start_line, descriptor.start_col});
            // Only the type name goes on to the verdict; the fuller description is in the report
            // alone.
            payload = FailurePayload::non_text(current_exception_type_name());
        }
        // Set for failed cases too, and it then includes the time spent writing a report above.
        if (start) exec_time = std::chrono::steady_clock::now() - *start;
    }

    CompletedCase completed;
    completed.id = id;
    completed.descriptor = descriptor;
    completed.outcome = judge_outcome(descriptor, payload, limits, exec_time);
    completed.exec_time = exec_time;
    // Taken after the scope has ended, when the buffer holds any report and is no longer this
    // thread's target.
    completed.output = take_captured(*buffer);
    return completed;
}

// The time and the output keep their empty defaults, as nothing ran.
CompletedCase ignored_record(std::size_t id, const CaseDescriptor& descriptor) {
    CompletedCase completed;
    completed.id = id;
    completed.descriptor = descriptor;
    completed.outcome = CaseOutcome::ignored();
    return completed;
}

// Empty means success, and any other status, negative ones included, becomes a failure text. When
// a case function returns that text, run_case treats it like a raised message, so it also
// satisfies a plain panic expectation.
CaseResult termination_result(std::int64_t status) {
    if (status == 0) return std::nullopt;
    return "the test returned a termination value with a non-zero status code (" +
           std::to_string(status) + ") which indicates a failure";
}

}  // namespace runner
