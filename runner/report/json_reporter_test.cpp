/*
 * Compares what JsonReporter writes with literal text, byte for byte, including the order of the
 * members. The output is moved into the reporter while the log stays with the test, so the text
 * can be read after the calls. Whole runs are played by drive_run from a RunScript; listings and
 * single results call the reporter directly. A member that is added, moved or renamed in the
 * reporter has to be changed in these literals too.
 */
#include "runner/report/json_reporter.hpp"

#include <gtest/gtest.h>

#include "runner/report/testing/recording_terminal.hpp"
#include "runner/report/testing/run_script.hpp"

namespace runner {
namespace {

using namespace std::chrono_literals;
using testing::drive_run;
using testing::ignored_case;
using testing::integration_case;
using testing::recording_output;

// Every event is one write of one whole line, and nothing is flushed.
void expect_one_write_per_line(const testing::TerminalLog& log) {
    for (const std::string& piece : log.writes()) {
        // Must come before the next check: for an empty piece, size() - 1 wraps around to npos,
        // which is also what find returns, so the comparison would hold.
        ASSERT_FALSE(piece.empty());
        // The first newline has to be the last byte. That rejects a piece holding two lines as
        // well as one cut off before its end.
        EXPECT_EQ(piece.find('\n'), piece.size() - 1) << piece;
    }
    // A machine reads this format, so colour changes are ruled out along with flushes.
    EXPECT_EQ(log.count(testing::TerminalCall::Kind::Flush), 0u);
    EXPECT_EQ(log.count(testing::TerminalCall::Kind::SetForeground), 0u);
}

// A slash and valid UTF-8 stay as they are. The byte 0x7f is escaped too, although JSON does not
// demand it. The row of control bytes starts with a zero byte, so its string is given a length of
// 5; without it the text would be empty.
TEST(JsonEscape, EscapesQuotesBackslashesAndControlBytesOnly) {
    const std::pair<std::string, std::string> rows[] = {
        {"plain / \xC3\xA9t\xC3\xA9 ~", "plain / \xC3\xA9t\xC3\xA9 ~"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"C:\\dir\\", "C:\\\\dir\\\\"},
        {"\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
        {"\x1b[31m", "\\u001b[31m"},
        {std::string("\0\x01\x0b\x1f\x7f", 5), "\\u0000\\u0001\\u000b\\u001f\\u007f"},
        // Bytes of invalid UTF-8 are not this function's business.
        {"\xff", "\xff"},
    };
    for (const auto& [text, escaped] : rows) EXPECT_EQ(json_escape(text), escaped);
}

TEST(JsonReporter, ListingGivesDiscoveryEvents) {
    auto [output, log] = recording_output();
    JsonReporter reporter(std::move(output));

    // The columns 4 and 18 differ so that a swap of start and end would show; the second case
    // leaves its positions unset and prints zeros.
    CaseDescriptor deliver = integration_case("golden_deliver");
    deliver.start_line = 219;
    deliver.start_col = 4;
    deliver.end_line = 219;
    deliver.end_col = 18;
    // The quotes and the tab show that the ignore message is escaped on its way into the line.
    const CaseDescriptor skipped = ignored_case("golden_skip", "wait for \"v2\"\tplease");

    ASSERT_TRUE(reporter.begin_listing().ok());
    ASSERT_TRUE(reporter.list_case(deliver, "test").ok());
    ASSERT_TRUE(reporter.list_case(skipped, "test").ok());
    // The counts are tests, benchmarks and ignored, in that order.
    ASSERT_TRUE(reporter.end_listing({2, 0, 1}).ok());

    EXPECT_EQ(log->text(),
              "{ \"type\": \"suite\", \"event\": \"discovery\" }\n"
              "{ \"type\": \"test\", \"event\": \"discovered\", \"name\": \"golden_deliver\", "
              "\"ignore\": false, \"ignore_message\": \"\", \"source_path\": "
              "\"tests\\\\golden_murl.cpp\", \"start_line\": 219, \"start_col\": 4, \"end_line\": "
              "219, \"end_col\": 18 }\n"
              "{ \"type\": \"test\", \"event\": \"discovered\", \"name\": \"golden_skip\", "
              "\"ignore\": true, \"ignore_message\": \"wait for \\\"v2\\\"\\tplease\", "
              "\"source_path\": \"tests\\\\golden_murl.cpp\", \"start_line\": 0, \"start_col\": "
              "0, \"end_line\": 0, \"end_col\": 0 }\n"
              "{ \"type\": \"suite\", \"event\": \"completed\", \"tests\": 2, \"benchmarks\": 0, "
              "\"total\": 2, \"ignored\": 1 }\n");
    expect_one_write_per_line(*log);
}

// The seven cases cover the optional members of a result line: output hidden for a pass, output
// with a time, output with a message, neither, a time limit with its reason, and an ignored case
// with and without a message. They add up to 1 passed, 4 failed and 2 ignored, the time limit
// counting as a failure.
TEST(JsonReporter, RunGivesOneLinePerEventWithTheOptionalMembersInOrder) {
    // elapsed is left unset, so the 0.84 seconds in the last expected line come from the testing
    // helpers.
    testing::RunScript script;
    script.shuffle_seed = 7;
    script.filtered_out = 3;
    script.cases = {
        {integration_case("golden_setup"), CaseOutcome::ok(), 1s, "hidden", false},
        {integration_case("golden_deliver"), CaseOutcome::failed(), 250ms,
         "bad \x1b[31mred\x1b[0m \xff\n", false},
        {integration_case("golden_stop"),
         CaseOutcome::failed_with_message("panicked after reporting success"), std::nullopt,
         "out", false},
        {integration_case("golden_empty"), CaseOutcome::failed(), std::nullopt, "", false},
        {integration_case("golden_slow"), CaseOutcome::time_limit_exceeded(), 1500ms, "slow",
         true},
        {ignored_case("golden_skip", "needs \"net\""), CaseOutcome::ignored(), std::nullopt, "",
         false},
        {ignored_case("golden_skip2", std::nullopt), CaseOutcome::ignored(), std::nullopt, "",
         false},
    };
    auto [output, log] = recording_output();
    JsonReporter reporter(std::move(output));
    const Expected<bool> answer = drive_run(reporter, script);

    ASSERT_TRUE(answer.ok());
    // A run with failed cases still ends without an error: the call succeeds, and the false value
    // carries the verdict.
    EXPECT_FALSE(answer.value());
    EXPECT_EQ(
        log->text(),
        "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 7, \"shuffle_seed\": 7 }\n"
        "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"golden_setup\" }\n"
        "{ \"type\": \"test\", \"name\": \"golden_setup\", \"event\": \"ok\", \"exec_time\": 1 }\n"
        "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"golden_deliver\" }\n"
        "{ \"type\": \"test\", \"name\": \"golden_deliver\", \"event\": \"failed\", "
        "\"exec_time\": 0.25, \"stdout\": \"bad \\u001b[31mred\\u001b[0m \xEF\xBF\xBD\\n\" }\n"
        "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"golden_stop\" }\n"
        "{ \"type\": \"test\", \"name\": \"golden_stop\", \"event\": \"failed\", \"stdout\": "
        "\"out\", \"message\": \"panicked after reporting success\" }\n"
        "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"golden_empty\" }\n"
        "{ \"type\": \"test\", \"name\": \"golden_empty\", \"event\": \"failed\" }\n"
        "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"golden_slow\" }\n"
        "{ \"type\": \"test\", \"event\": \"timeout\", \"name\": \"golden_slow\" }\n"
        "{ \"type\": \"test\", \"name\": \"golden_slow\", \"event\": \"failed\", \"exec_time\": "
        "1.5, \"stdout\": \"slow\", \"reason\": \"time limit exceeded\" }\n"
        "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"golden_skip\" }\n"
        "{ \"type\": \"test\", \"name\": \"golden_skip\", \"event\": \"ignored\", \"message\": "
        "\"needs \\\"net\\\"\" }\n"
        "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"golden_skip2\" }\n"
        "{ \"type\": \"test\", \"name\": \"golden_skip2\", \"event\": \"ignored\" }\n"
        "{ \"type\": \"suite\", \"event\": \"failed\", \"passed\": 1, \"failed\": 4, "
        "\"ignored\": 2, \"measured\": 0, \"filtered_out\": 3, \"exec_time\": 0.84 }\n");
    expect_one_write_per_line(*log);
}

// Output is shown for a pass only when asked for, and for a failure regardless of the setting.
// Empty output leaves the stdout member out even when asked for.
TEST(JsonReporter, PassingOutputAppearsOnlyWithShowOutput) {
    struct Row {
        CaseOutcome outcome;
        CapturedOutput output;
        bool display_output;
        const char* line;
    };
    const Row rows[] = {
        {CaseOutcome::ok(), "x", false,
         "{ \"type\": \"test\", \"name\": \"c\", \"event\": \"ok\" }\n"},
        {CaseOutcome::ok(), "x", true,
         "{ \"type\": \"test\", \"name\": \"c\", \"event\": \"ok\", \"stdout\": \"x\" }\n"},
        {CaseOutcome::ok(), "", true, "{ \"type\": \"test\", \"name\": \"c\", \"event\": \"ok\" }\n"},
        {CaseOutcome::failed(), "x", false,
         "{ \"type\": \"test\", \"name\": \"c\", \"event\": \"failed\", \"stdout\": \"x\" }\n"},
    };
    for (const Row& row : rows) {
        auto [output, log] = recording_output();
        JsonReporter reporter(std::move(output));
        // case_finished reads only display_output from the state, so the other fields can keep
        // their defaults.
        RunState state;
        state.display_output = row.display_output;
        // No execution time is passed, which keeps exec_time out of the expected lines.
        ASSERT_TRUE(
            reporter.case_finished(integration_case("c"), row.outcome, std::nullopt, row.output, state)
                .ok());
        EXPECT_EQ(log->text(), row.line);
    }
}

// Without a seed the started line has no shuffle_seed, while the elapsed 2 s still appear in the
// closing line. No failures means success even when all 9 cases were filtered out, so the answer
// is true.
TEST(JsonReporter, ZeroCaseRunStartsAndEndsWithoutOptionalMembers) {
    testing::RunScript script;
    script.filtered_out = 9;
    script.elapsed = 2s;
    auto [output, log] = recording_output();
    JsonReporter reporter(std::move(output));
    const Expected<bool> answer = drive_run(reporter, script);

    ASSERT_TRUE(answer.ok());
    EXPECT_TRUE(answer.value());
    EXPECT_EQ(log->text(),
              "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 0 }\n"
              "{ \"type\": \"suite\", \"event\": \"ok\", \"passed\": 0, \"failed\": 0, "
              "\"ignored\": 0, \"measured\": 0, \"filtered_out\": 9, \"exec_time\": 2 }\n");
}

}  // namespace
}  // namespace runner
