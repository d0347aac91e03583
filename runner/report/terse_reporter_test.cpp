/*
 * Plays scripted runs into the terse reporter and checks what reaches an in-memory terminal. Most
 * tests build a RunScript, hand it to run_terse and compare the complete text, so a stray newline
 * or counter fails them just as a wrong word does. The log stores colour switches as calls apart
 * from the written bytes, which lets one expected text serve with colour on or off. The run's
 * final answer is checked as well: false once a case has failed, true when cases only passed or
 * were ignored.
 */
#include "runner/report/terse_reporter.hpp"

#include <gtest/gtest.h>

#include "runner/report/testing/recording_terminal.hpp"
#include "runner/report/testing/run_script.hpp"

namespace runner {
namespace {

using testing::drive_run;
using testing::ignored_case;
using testing::integration_case;
using testing::recording_output;
using Coloured = std::vector<std::pair<int, std::string>>;

// The log is shared with the terminal inside the reporter, so it can still be read after run_terse
// has destroyed that reporter.
struct TerseRun {
    std::shared_ptr<testing::TerminalLog> log;
    Expected<bool> answer;
};

// Uses a new reporter for each run, because the column and result counters are members that would
// carry over into a second run.
TerseRun run_terse(const testing::RunScript& script, bool use_color) {
    auto [output, log] = recording_output();
    TerseReporter reporter(std::move(output), use_color);
    Expected<bool> answer = drive_run(reporter, script);
    return {log, answer};
}

// Numbers the names from the script's current size, so a second call does not repeat them: after
// 92 passes and one failure the next name is case_93.
void add_passes(testing::RunScript& script, int count) {
    for (int i = 0; i < count; ++i) {
        script.cases.push_back({integration_case("case_" + std::to_string(script.cases.size())),
                                CaseOutcome::ok(), std::nullopt, "", false});
    }
}

// The totals handed to end_listing must leave no trace: the expected text stops after the second
// case line.
TEST(TerseReporter, ListsCaseLinesWithoutACountLine) {
    auto [output, log] = recording_output();
    TerseReporter reporter(std::move(output), true);
    ASSERT_TRUE(reporter.begin_listing().ok());
    ASSERT_TRUE(reporter.list_case(integration_case("golden_deliver"), "test").ok());
    ASSERT_TRUE(reporter.list_case(integration_case("golden_setup"), "test").ok());
    ASSERT_TRUE(reporter.end_listing({2, 0, 0}).ok());
    EXPECT_EQ(log->text(), "golden_deliver: test\ngolden_setup: test\n");
}

// A line holds 87 result characters before its counter. The script has 92 passes, a failure, 87
// passes and an ignored case, 181 in all. The failure arrives with 5 characters on the second
// line, so that line is closed early with 92/181 before the failure gets its own.
TEST(TerseReporter, ProgressCounterEndsEachFullLineAndPrecedesFailures) {
    testing::RunScript script;
    add_passes(script, 87 + 5);
    script.cases.push_back(
        {integration_case("golden_x"), CaseOutcome::failed(), std::nullopt, "", false});
    // Exactly one full line: the failure was result 93, so the counter reads 93 + 87 = 180. It
    // also shows that the column starts again at zero after a failure line.
    add_passes(script, 87);
    // Leaves a last line of one character. It gets no counter; the newline that opens the failures
    // section ends it.
    script.cases.push_back(
        {ignored_case("golden_last", std::nullopt), CaseOutcome::ignored(), std::nullopt, "", false});
    const TerseRun run = run_terse(script, false);

    ASSERT_TRUE(run.answer.ok());
    EXPECT_FALSE(run.answer.value());
    EXPECT_EQ(run.log->text(),
              "\nrunning 181 tests\n" + std::string(87, '.') + " 87/181\n" +
                  std::string(5, '.') + " 92/181\n" + "golden_x --- FAILED\n" +
                  std::string(87, '.') + " 180/181\n" + "i" +
                  "\nfailures:\n"
                  "\nfailures:\n"
                  "    golden_x\n"
                  "\ntest result: FAILED. 179 passed; 1 failed; 1 ignored; 0 measured; 0 filtered "
                  "out; finished in 0.84s\n\n");
    EXPECT_TRUE(run.log->every_write_flushed());
}

// Covers a failure as the very first result, a long-running warning, and both output sections. The
// warning starts at column zero here, since the failure before it has already ended its line.
TEST(TerseReporter, FailuresGetLinesOfTheirOwnAndSectionsFollow) {
    testing::RunScript script;
    // Adds the successes sections, which come before the failures. The captured "hi" has no
    // newline of its own and still ends its line in the report.
    script.display_output = true;
    script.cases = {
        {integration_case("golden_deliver"), CaseOutcome::failed(), std::nullopt, "boom\n", false},
        {integration_case("golden_slow"), CaseOutcome::time_limit_exceeded(), std::nullopt,
         "slow\n", true},
        {integration_case("golden_setup"), CaseOutcome::ok(), std::nullopt, "hi", false},
        {ignored_case("golden_skip", "later"), CaseOutcome::ignored(), std::nullopt, "", false},
    };
    const TerseRun run = run_terse(script, true);

    ASSERT_TRUE(run.answer.ok());
    EXPECT_FALSE(run.answer.value());
    // A first result that fails needs no counter before it; the time-limit
    // failure is counted but never listed.
    EXPECT_EQ(run.log->text(),
              "\nrunning 4 tests\n"
              "golden_deliver --- FAILED\n"
              "test golden_slow has been running for over 60 seconds\n"
              "golden_slow --- FAILED\n"
              ".i"
              "\nsuccesses:\n"
              "\n"
              "---- golden_setup stdout ----\nhi\n"
              "\nsuccesses:\n"
              "    golden_setup\n"
              "\nfailures:\n"
              "\n"
              "---- golden_deliver stdout ----\nboom\n\n"
              "\nfailures:\n"
              "    golden_deliver\n"
              "\ntest result: FAILED. 1 passed; 2 failed; 1 ignored; 0 measured; 0 filtered out; "
              "finished in 0.84s\n\n");
    // Only the result word or character is coloured, not the case name beside it. The first two
    // reds belong to the case lines and the last one to the summary; the section headings and the
    // warning stay plain.
    EXPECT_EQ(run.log->coloured(), (Coloured{{colour::red, "FAILED"},
                                             {colour::red, "FAILED"},
                                             {colour::green, "."},
                                             {colour::yellow, "i"},
                                             {colour::red, "FAILED"}}));
    EXPECT_TRUE(run.log->every_write_flushed());
}

// ESC is valid UTF-8 but a control byte, so it turns into the visible U+241B only when
// visible_controls is set. The lone 0x9B is a continuation byte without a lead and is replaced in
// both modes. The newline is kept either way.
TEST(TerseReporter, ATerminalIsShownTheControlBytesOfCapturedOutputAsVisibleForms) {
    testing::RunScript script;
    script.cases = {{testing::integration_case("b_fails"), CaseOutcome::failed(), std::nullopt,
                     "got: \x1B[2J\x9B\n", false}};
    // The loop value goes to visible_controls alone; recording_output keeps its default
    // is_terminal of true in both passes, so the difference in text comes from the reporter's own
    // flag.
    for (const bool terminal : {true, false}) {
        auto [output, log] = testing::recording_output();
        TerseReporter reporter(std::move(output), false, terminal);
        ASSERT_TRUE(testing::drive_run(reporter, script).ok());
        // Bytes that are not UTF-8 become U+FFFD either way.
        EXPECT_NE(log->text().find(terminal ? "got: \xE2\x90\x9B[2J\xEF\xBF\xBD\n"
                                            : "got: \x1B[2J\xEF\xBF\xBD\n"),
                  std::string::npos)
            << log->text();
    }
}

// The failed count decides whether the section appears, while its entries leave out time-limit
// failures. One such case therefore gives both headings with nothing under them, and its captured
// "x" is not shown.
TEST(TerseReporter, OnlyTimeLimitFailuresStillGiveAnEmptyFailuresSection) {
    testing::RunScript script;
    script.cases = {{integration_case("golden_slow"), CaseOutcome::time_limit_exceeded(),
                     std::nullopt, "x", false}};
    const TerseRun run = run_terse(script, false);

    ASSERT_TRUE(run.answer.ok());
    EXPECT_FALSE(run.answer.value());
    EXPECT_EQ(run.log->text(),
              "\nrunning 1 test\n"
              "golden_slow --- FAILED\n"
              "\nfailures:\n"
              "\nfailures:\n"
              "\ntest result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out; "
              "finished in 0.84s\n\n");
}

// The extra line needs both conditions: the ignored case is the only one in the run, and it has a
// message. The second row drops the message and the third adds a passing case, and each loses the
// line.
TEST(TerseReporter, LoneIgnoredCaseWithAMessageGetsItsLineAfterTheSummary) {
    const std::string summary =
        "; 0 measured; 0 filtered out; finished in 0.84s\n\n";
    struct Row {
        std::vector<testing::ScriptedCase> cases;
        std::string expected;
    };
    const testing::ScriptedCase with_message{ignored_case("golden_skip", "not today"),
                                             CaseOutcome::ignored(), std::nullopt, "", false};
    const testing::ScriptedCase without_message{ignored_case("golden_skip", std::nullopt),
                                                CaseOutcome::ignored(), std::nullopt, "", false};
    const testing::ScriptedCase passing{integration_case("golden_setup"), CaseOutcome::ok(),
                                        std::nullopt, "", false};
    const Row rows[] = {
        {{with_message},
         "\nrunning 1 test\ni\ntest result: ok. 0 passed; 0 failed; 1 ignored" + summary +
             "test: golden_skip, ignore_message: not today\n\n"},
        {{without_message}, "\nrunning 1 test\ni\ntest result: ok. 0 passed; 0 failed; 1 ignored" +
                                summary},
        {{with_message, passing},
         "\nrunning 2 tests\ni.\ntest result: ok. 1 passed; 0 failed; 1 ignored" + summary},
    };
    for (const Row& row : rows) {
        testing::RunScript script;
        script.cases = row.cases;
        const TerseRun run = run_terse(script, false);
        ASSERT_TRUE(run.answer.ok());
        // An ignored case does not fail the run, even when nothing passed.
        EXPECT_TRUE(run.answer.value());
        EXPECT_EQ(run.log->text(), row.expected);
    }
}

}  // namespace
}  // namespace runner
