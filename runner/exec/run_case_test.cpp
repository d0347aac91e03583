/*
 * Checks how one case is turned into a result, from the bottom up. The judging tests feed made-up
 * failure payloads, time limits and durations to judge_outcome, and the tests for quoted text,
 * termination codes and stack sizes call those helpers directly. The run_case tests then run small
 * functions that print, return a text, raise or throw, and look at the finished case: its outcome,
 * captured output and time. Some also check that the calling thread carries no capture target or
 * case name afterwards.
 */
#include "runner/exec/run_case.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "runner/exec/capture.hpp"
#include "runner/exec/exec_test_support.hpp"
#include "runner/exec/failure.hpp"
#include "runner/exec/run_loop.hpp"

namespace runner {
namespace {

using std::chrono::milliseconds;
using testing::make_case;

CaseDescriptor with_expectation(PanicExpectation expectation, std::string source_path = "tests\\s.cpp") {
    CaseDescriptor d = make_case("c", nullptr, std::move(expectation));
    d.source_path = std::move(source_path);
    d.start_line = 12;
    d.start_col = 4;
    return d;
}

// An empty payload means the case did not fail. With no expectation, a failure gives a plain
// failed outcome; with a bare expectation, either kind of payload passes. An expected text passes
// only as a substring of a text payload: "xxabcxx" contains "abc", while "ab" is too short and
// "ABC" differs in case. A non-text payload has nothing to search, so its message names the type
// instead.
TEST(JudgeOutcome, MatchesTheFailureWithThePanicExpectation) {
    const auto text = [](std::string t) { return std::optional(FailurePayload::message(std::move(t))); };
    const std::optional<FailurePayload> none;
    const auto non_text = std::optional(FailurePayload::non_text("std::runtime_error"));
    const auto nothing = PanicExpectation::not_expected();
    const auto expected = PanicExpectation::expected();
    const auto abc = PanicExpectation::expected_with_message("abc");
    const std::string did_not_fail = "test did not panic as expected at tests\\s.cpp:12:4";
    struct Row {
        PanicExpectation expectation;
        std::optional<FailurePayload> payload;
        CaseOutcome outcome;
    };
    const Row rows[] = {
        {nothing, none, CaseOutcome::ok()},
        {nothing, text("boom"), CaseOutcome::failed()},
        {nothing, non_text, CaseOutcome::failed()},
        {expected, text("anything"), CaseOutcome::ok()},
        {expected, non_text, CaseOutcome::ok()},
        {expected, none, CaseOutcome::failed_with_message(did_not_fail)},
        {abc, text("xxabcxx"), CaseOutcome::ok()},
        {abc, none, CaseOutcome::failed_with_message(did_not_fail)},
        {PanicExpectation::expected_with_message(""), text(""), CaseOutcome::ok()},
        {abc, text("ab"),
         CaseOutcome::failed_with_message("panic did not contain expected string\n"
                                          "      panic message: \"ab\"\n"
                                          " expected substring: \"abc\"")},
        {abc, text("ABC"),
         CaseOutcome::failed_with_message("panic did not contain expected string\n"
                                          "      panic message: \"ABC\"\n"
                                          " expected substring: \"abc\"")},
        {abc, non_text,
         CaseOutcome::failed_with_message("expected panic with string value,\n"
                                          " found non-string value: `std::runtime_error`\n"
                                          "     expected substring: \"abc\"")},
    };
    // No time limits are passed, so the 1 ms duration cannot influence a row. The expected message
    // is printed on a mismatch to help tell which row failed.
    for (const Row& row : rows)
        EXPECT_EQ(judge_outcome(with_expectation(row.expectation), row.payload, std::nullopt,
                                milliseconds(1)),
                  row.outcome)
            << row.outcome.message;

    // With an empty source path the message drops the whole " at path:line:column" part, even
    // though the line and column are still set.
    EXPECT_EQ(judge_outcome(with_expectation(expected, ""), none, std::nullopt, std::nullopt),
              CaseOutcome::failed_with_message("test did not panic as expected"));
}

// The limit is inclusive: with these defaults 1000 ms exceeds it and 999 ms does not. Exceeding it
// changes the outcome only when enforce is set, a duration was measured and the case would
// otherwise pass; a case that failed with "boom" after 5000 ms stays a plain failure.
TEST(JudgeOutcome, OnlyAPassingCaseCanExceedItsTimeLimit) {
    TimeLimits enforced;
    enforced.enforce = true;
    TimeLimits reported;  // report-time without ensure-time
    const CaseDescriptor d = with_expectation({});
    const auto boom = std::optional(FailurePayload::message("boom"));
    EXPECT_EQ(judge_outcome(d, std::nullopt, enforced, milliseconds(1000)),
              CaseOutcome::time_limit_exceeded());
    EXPECT_EQ(judge_outcome(d, std::nullopt, enforced, milliseconds(999)), CaseOutcome::ok());
    EXPECT_EQ(judge_outcome(d, std::nullopt, reported, milliseconds(5000)), CaseOutcome::ok());
    EXPECT_EQ(judge_outcome(d, boom, enforced, milliseconds(5000)), CaseOutcome::failed());
    EXPECT_EQ(judge_outcome(d, std::nullopt, enforced, std::nullopt), CaseOutcome::ok());
}

TEST(QuotedForm, EscapesWhatCannotBeShownAsItIs) {
    const std::pair<std::string, std::string> rows[] = {
        {"plain text", "\"plain text\""},
        {"a\\b\"c", "\"a\\\\b\\\"c\""},
        {"l1\nl2\r\t", "\"l1\\nl2\\r\\t\""},
        {std::string("nul\0!", 5), "\"nul\\0!\""},
        {"\x1b[1m\x7f", "\"\\u{1b}[1m\\u{7f}\""},
        {"caf\xC3\xA9 \xE2\x9C\x93", "\"caf\xC3\xA9 \xE2\x9C\x93\""},
        {"\xC2\x85|\xE2\x80\xA8|\xEF\xBB\xBF", "\"\\u{85}|\\u{2028}|\\u{feff}\""},
        {"bad\xFF", "\"bad\xEF\xBF\xBD\""},
        // A cut-short sequence is one replacement, as in every other lossy
        // reading of bytes.
        {"\xE2\x82\n", "\"\xEF\xBF\xBD\\n\""},
        {"", "\"\""},
    };
    for (const auto& [text, quoted] : rows) EXPECT_EQ(quoted_form(text), quoted);
}

// Zero yields no failure text, so it counts as a pass; any text returned from a case is a failure,
// and this one carries the signed code.
TEST(TerminationResult, NamesANonZeroStatus) {
    EXPECT_EQ(termination_result(0), std::nullopt);
    EXPECT_EQ(termination_result(-3),
              "the test returned a termination value with a non-zero status code (-3) which "
              "indicates a failure");
}

CaseResult prints_then_returns_text() {
    print_out("before\n");
    return "the returned reason";
}
// Nothing is returned after raise_failure because control leaves by an exception.
CaseResult prints_then_raises() {
    print_err("before\n");
    raise_failure("the raised reason");
}
CaseResult throws_a_standard_exception() { throw std::out_of_range("index 7"); }

TEST(RunCase, AReturnedFailureTextLeavesNoReport) {
    // The function that runs is the third argument; the nullptr given to make_case plays no part.
    const CompletedCase c =
        run_case(3, make_case("c", nullptr), {prints_then_returns_text}, true, std::nullopt);
    // The id must come back unchanged, as the run loop uses it to find the running case a result
    // belongs to.
    EXPECT_EQ(c.id, 3u);
    EXPECT_EQ(c.outcome, CaseOutcome::failed());
    // The returned reason is not added to the output, unlike the text of a raised failure.
    EXPECT_EQ(c.output, "before\n");
    // Without time limits no duration is recorded; the next test passes default limits and gets
    // one.
    EXPECT_FALSE(c.exec_time.has_value());
    // Worker threads run case after case, so a target left set would outlast the case it belongs
    // to.
    EXPECT_EQ(current_capture_target(), nullptr);
}

TEST(RunCase, ARaisedFailureLeavesItsReportInTheOutput) {
    const CompletedCase c =
        run_case(0, make_case("c", nullptr), {prints_then_raises}, true, TimeLimits{});
    EXPECT_EQ(c.outcome, CaseOutcome::failed());
    // Standard error lands in the same capture as standard output, with the report after it. Only
    // the start and the end of the report are matched, leaving the thread and place between them
    // open.
    EXPECT_TRUE(c.output.starts_with("before\n\nthread '")) << c.output;
    EXPECT_NE(c.output.find(":\nthe raised reason\n"), std::string::npos) << c.output;
    EXPECT_TRUE(c.exec_time.has_value());
    EXPECT_EQ(current_capture_target(), nullptr);
}

// The exception's text, "index 7", does contain the expected "index", yet the case fails: only a
// raised failure counts as text, and what() appears just in the report.
TEST(RunCase, AnyOtherExceptionIsANonTextFailure) {
    const CaseDescriptor expecting =
        make_case("c", nullptr, PanicExpectation::expected_with_message("index"));
    const CompletedCase c = run_case(0, expecting, {throws_a_standard_exception}, true, std::nullopt);
    EXPECT_EQ(c.outcome,
              CaseOutcome::failed_with_message("expected panic with string value,\n"
                                               " found non-string value: `std::out_of_range`\n"
                                               "     expected substring: \"index\""));
    // Reported at the case, since nothing saw it thrown.
    EXPECT_NE(c.output.find(") panicked at tests/synthetic.cpp:7:4:\n"), std::string::npos) << c.output;
    EXPECT_NE(c.output.find("std::out_of_range`: index 7\n"), std::string::npos) << c.output;
}

CaseResult prints_its_name() {
    print_out("inside " + current_case_name());
    return std::nullopt;
}

TEST(RunCase, TheCaseIsNamedOnItsThreadWhileItRuns) {
    EXPECT_EQ(current_case_name(), "");
    const CompletedCase c =
        run_case(0, make_case("named_case", nullptr), {prints_its_name}, true, std::nullopt);
    EXPECT_EQ(c.output, "inside named_case");
    // The name is gone once run_case returns, so a thread between cases does not answer with the
    // last one.
    EXPECT_EQ(current_case_name(), "");
}

TEST(RunCase, WithoutCaptureNothingIsKept) {
    const CompletedCase c =
        run_case(0, make_case("c", nullptr), {prints_then_returns_text}, false, std::nullopt);
    EXPECT_EQ(c.output, "");
}

// No request gives the 2 MiB default, but a request of 0 is a value and is raised to the minimum.
// The rows one below and one above the minimum pin the boundary. UINT64_MAX becomes SIZE_MAX,
// which matters where size_t is narrower than 64 bits.
TEST(StackSizeFor, TakesTheValueButNeverLessThanTheRunnerNeeds) {
    const std::pair<std::optional<std::uint64_t>, std::size_t> rows[] = {
        {std::nullopt, 2 * 1024 * 1024},
        {0, least_worker_stack_size},
        {1, least_worker_stack_size},
        {least_worker_stack_size - 1, least_worker_stack_size},
        {least_worker_stack_size + 1, least_worker_stack_size + 1},
        {64 * 1024 * 1024, 64 * 1024 * 1024},
        {UINT64_MAX, SIZE_MAX},
    };
    // A mismatch prints 0 both for the row without a request and for the row requesting 0; the
    // expected size tells them apart.
    for (const auto& [requested, size] : rows)
        EXPECT_EQ(stack_size_for(requested), size) << requested.value_or(0);
}

}  // namespace
}  // namespace runner
