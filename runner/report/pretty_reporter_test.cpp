/*
 * Feeds a PrettyReporter through a recording output and compares what it wrote, byte for byte,
 * with literal report texts. Some tests call the reporter's methods one at a time; the rest fill a
 * RunScript and pass it to drive_run, whose answer is the run's verdict. The output moves into the
 * reporter while the test keeps the shared log, so text, coloured pieces and flushes can be
 * inspected after the calls. Each reporter gets a fresh log, so an expected text starts from
 * nothing.
 */
#include "runner/report/pretty_reporter.hpp"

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
using Coloured = std::vector<std::pair<int, std::string>>;

// What is left of a scripted run once its reporter is gone. The log is held by shared pointer, so
// it outlives the output that filled it; the answer holds an error, or the verdict, which is false
// when a case failed.
struct PrettyRun {
    std::shared_ptr<testing::TerminalLog> log;
    Expected<bool> answer;
};

// The reporter lives only inside this call. It is built without visible_controls, so the default
// of false applies and runs made here do not cover the visible forms of control bytes.
PrettyRun run_pretty(const testing::RunScript& script, bool use_color,
                     std::optional<TimeLimits> report_time, bool multithreaded) {
    auto [output, log] = recording_output();
    PrettyReporter reporter(std::move(output), use_color, report_time, multithreaded);
    Expected<bool> answer = drive_run(reporter, script);
    return {log, answer};
}

// The third row calls list_case for nothing, yet still expects the empty line before the count:
// the reporter must decide that from the counts it is given, benchmarks included, and not from
// whether it has written a case line. The singular is used for exactly 1, so 0 takes the plural.
TEST(PrettyReporter, ListsEachCaseThenTheCountLine) {
    struct Row {
        DiscoveryCounts counts;
        const char* count_text;
    };
    const Row rows[] = {
        {{9, 0, 0}, "\n9 tests, 0 benchmarks\n"},
        {{1, 1, 1}, "\n1 test, 1 benchmark\n"},
        {{0, 2, 0}, "\n0 tests, 2 benchmarks\n"},
        // Nothing listed: no empty line before the count.
        {{0, 0, 0}, "0 tests, 0 benchmarks\n"},
    };
    for (const Row& row : rows) {
        auto [output, log] = recording_output();
        PrettyReporter reporter(std::move(output), false, std::nullopt, false);
        ASSERT_TRUE(reporter.begin_listing().ok());
        // One case is listed even in the row that counts 9 tests. The number in the count line
        // therefore has to come from the argument of end_listing and not from a tally of list_case
        // calls.
        if (row.counts.tests != 0) {
            ASSERT_TRUE(reporter.list_case(integration_case("golden_setup"), "test").ok());
        }
        ASSERT_TRUE(reporter.end_listing(row.counts).ok());
        const std::string expected =
            std::string(row.counts.tests != 0 ? "golden_setup: test\n" : "") + row.count_text;
        EXPECT_EQ(log->text(), expected);
        EXPECT_TRUE(log->every_write_flushed());
    }
}

// The last row uses the largest 64-bit seed, 2^64 - 1, which would print as -1 if it passed
// through a signed type on the way. The seed has to be shown exactly, because it is what a user
// needs to repeat the order.
TEST(PrettyReporter, RunStartLineCountsAndShowsTheSeed) {
    struct Row {
        std::size_t count;
        std::optional<std::uint64_t> seed;
        const char* text;
    };
    const Row rows[] = {
        {0, std::nullopt, "\nrunning 0 tests\n"},
        {1, std::nullopt, "\nrunning 1 test\n"},
        {9, 1, "\nrunning 9 tests (shuffle seed: 1)\n"},
        {2, 18446744073709551615u, "\nrunning 2 tests (shuffle seed: 18446744073709551615)\n"},
    };
    for (const Row& row : rows) {
        auto [output, log] = recording_output();
        PrettyReporter reporter(std::move(output), true, std::nullopt, true);
        ASSERT_TRUE(reporter.begin_run(row.count, row.seed).ok());
        EXPECT_EQ(log->text(), row.text);
    }
}

// With one thread the name part is written at the start, so a case that hangs can be seen by name,
// and the result word then completes the line. With several threads nothing is written at the
// start, since two open cases would run together on one line. The finished text is the same in
// both modes.
TEST(PrettyReporter, OneThreadOpensTheLineWhenTheCaseStarts) {
    for (const bool multithreaded : {false, true}) {
        auto [output, log] = recording_output();
        PrettyReporter reporter(std::move(output), false, std::nullopt, multithreaded);
        const CaseDescriptor descriptor = integration_case("golden_setup");
        ASSERT_TRUE(reporter.case_started(descriptor).ok());
        EXPECT_EQ(log->text(), multithreaded ? "" : "test golden_setup ... ");
        ASSERT_TRUE(reporter.case_finished(descriptor, CaseOutcome::ok(), std::nullopt, "",
                                           RunState{})
                        .ok());
        EXPECT_EQ(log->text(), "test golden_setup ... ok\n") << multithreaded;
    }
}

// A case has at most one mode in its name part, whatever number of flags it sets. The rows fix the
// precedence: ignore hides every mode, while an expected panic and a compile failure each win over
// build_only.
TEST(PrettyReporter, NamePartShowsTheModeOfCasesThatRun) {
    // Starts from a plain case named x and applies one change to it, so a row differs from the
    // first row only in the fields its lambda sets.
    const auto with = [](auto change) {
        CaseDescriptor descriptor = integration_case("x");
        change(descriptor);
        return descriptor;
    };
    const std::pair<CaseDescriptor, const char*> rows[] = {
        {with([](CaseDescriptor&) {}), "test x ... "},
        {with([](CaseDescriptor& d) { d.should_panic = PanicExpectation::expected(); }),
         "test x - should panic ... "},
        {with([](CaseDescriptor& d) {
             // The message expected of the panic is not part of the name, and build_only adds no
             // second mode.
             d.should_panic = PanicExpectation::expected_with_message("boom");
             d.build_only = true;
         }),
         "test x - should panic ... "},
        {with([](CaseDescriptor& d) {
             // Both flags are set, and the failure to compile is the one named.
             d.fails_to_compile = true;
             d.build_only = true;
         }),
         "test x - compile fail ... "},
        {with([](CaseDescriptor& d) { d.build_only = true; }), "test x - compile ... "},
        {with([](CaseDescriptor& d) {
             // The mode is left out because an ignored case does not run. The outcome passed below
             // is still ok, so the descriptor alone must decide this.
             d.ignore = true;
             d.should_panic = PanicExpectation::expected();
         }),
         "test x ... "},
    };
    for (const auto& [descriptor, name_part] : rows) {
        // The name part is written from case_started in one mode and from case_finished in the
        // other; both have to give the same text.
        for (const bool multithreaded : {false, true}) {
            auto [output, log] = recording_output();
            PrettyReporter reporter(std::move(output), false, std::nullopt, multithreaded);
            ASSERT_TRUE(reporter.case_started(descriptor).ok());
            ASSERT_TRUE(
                reporter.case_finished(descriptor, CaseOutcome::ok(), std::nullopt, "", RunState{})
                    .ok());
            EXPECT_EQ(log->text(), std::string(name_part) + "ok\n");
        }
    }
}

// Times are asked for by passing limits, here the default ones. Under them 52ms stays plain, 500ms
// is yellow and 1000ms is red, although all three cases pass. The ignored case has no time and so
// gets no time text. The script sets no elapsed time, so the 0.84s in the summary is RunScript's
// default.
TEST(PrettyReporter, PassingRunWithTimesColoursWordsAndSlowTimes) {
    testing::RunScript script;
    script.shuffle_seed = 42;
    script.filtered_out = 5;
    script.cases = {
        {integration_case("golden_alpha"), CaseOutcome::ok(), 52ms, "", false},
        {integration_case("golden_beta"), CaseOutcome::ok(), 500ms, "", false},
        {integration_case("golden_gamma"), CaseOutcome::ok(), 1000ms, "", false},
        {ignored_case("golden_delta", std::nullopt), CaseOutcome::ignored(), std::nullopt, "",
         false},
    };
    const PrettyRun run = run_pretty(script, true, TimeLimits{}, false);

    ASSERT_TRUE(run.answer.ok());
    EXPECT_TRUE(run.answer.value());
    EXPECT_EQ(run.log->text(),
              "\nrunning 4 tests (shuffle seed: 42)\n"
              "test golden_alpha ... ok <0.052s>\n"
              "test golden_beta ... ok <0.500s>\n"
              "test golden_gamma ... ok <1.000s>\n"
              "test golden_delta ... ignored\n"
              "\ntest result: ok. 3 passed; 0 failed; 1 ignored; 0 measured; 5 filtered out; "
              "finished in 0.84s\n\n");
    // There is no entry for <0.052s>, because a time below the limits is written without colour.
    // The space before a slow time belongs to the coloured piece, so word and time are two
    // separate writes. The last ok is the verdict in the summary line.
    EXPECT_EQ(run.log->coloured(), (Coloured{{colour::green, "ok"},
                                             {colour::green, "ok"},
                                             {colour::yellow, " <0.500s>"},
                                             {colour::green, "ok"},
                                             {colour::red, " <1.000s>"},
                                             {colour::yellow, "ignored"},
                                             {colour::green, "ok"}}));
    EXPECT_TRUE(run.log->every_write_flushed());
}

TEST(PrettyReporter, ATerminalIsShownTheControlBytesOfCapturedOutputAsVisibleForms) {
    // A title and a colour sequence a tool wrote, in every section that
    // shows captured output: a terminal sees their visible forms, a file or
    // pipe the bytes.
    const std::string hostile = "\x1B]0;t\x07\x1B[31mx\r\n";
    // ESC, BEL and CR turn into the control pictures U+241B, U+2407 and U+240D, each three bytes
    // in UTF-8. The line feed is kept, as it still has to end the line.
    const std::string visible = "\xE2\x90\x9B]0;t\xE2\x90\x87\xE2\x90\x9B[31mx\xE2\x90\x8D\n";
    testing::RunScript script;
    // Needed for a_passes: the output of a passing case is shown only on request, while failed
    // cases show theirs anyway.
    script.display_output = true;
    script.cases = {
        {integration_case("a_passes"), CaseOutcome::ok(), std::nullopt, "ok " + hostile, false},
        {integration_case("b_fails"), CaseOutcome::failed(), std::nullopt, "failed " + hostile,
         false},
        {integration_case("c_slow"), CaseOutcome::time_limit_exceeded(), 1500ms, "slow " + hostile,
         false},
    };
    for (const bool terminal : {true, false}) {
        auto [output, log] = recording_output();
        PrettyReporter reporter(std::move(output), false, std::nullopt, false, terminal);
        ASSERT_TRUE(drive_run(reporter, script).ok());
        const std::string& shown = terminal ? visible : hostile;
        // One block from each section that shows output: successes, failures and time limit
        // failures. Searching for the heading together with the bytes after it ties the check to
        // the right case.
        for (const char* block : {"---- a_passes stdout ----\nok ", "---- b_fails stdout ----\nfailed ",
                                  "---- c_slow stdout ----\nslow "})
            EXPECT_NE(log->text().find(block + shown), std::string::npos) << block << terminal;
        // Looks at the whole report, not just the three blocks. Colour is off, so the reporter
        // adds no escape byte of its own, and any that is found came from captured output.
        EXPECT_EQ(log->text().find('\x1B') == std::string::npos, terminal);
    }
}

// Mixes every kind of outcome in one run. Plain failures and time limit failures get separate
// sections, yet the summary counts them together: three and one make 4 failed. The passing case's
// output stays hidden because display_output is not set.
TEST(PrettyReporter, FailingRunShowsFailureSectionsAndTheirOutput) {
    testing::RunScript script;
    // The summary gives hundredths of a second, so 1234ms appears as 1.23s.
    script.elapsed = 1234ms;
    script.cases = {
        {integration_case("golden_setup"), CaseOutcome::ok(), std::nullopt, "setup said hi\n",
         false},
        {integration_case("golden_deliver"), CaseOutcome::failed(), std::nullopt,
         "\nthread 'golden_deliver' (7) panicked at tests\\golden_murl.cpp:230:5:\nexit code "
         "mismatch\n\xff tail",
         false},
        {integration_case("golden_stop_all"),
         CaseOutcome::failed_with_message("test did not panic as expected"), std::nullopt, "ran\n",
         false},
        {integration_case("golden_list_empty"), CaseOutcome::failed(), std::nullopt, "", false},
        {integration_case("golden_unknown_cmd"), CaseOutcome::time_limit_exceeded(), 1500ms,
         "slow\n", true},
        {ignored_case("golden_skip", "needs a network"), CaseOutcome::ignored(), std::nullopt, "",
         false},
    };
    // Times are measured but not asked for: no time texts.
    const PrettyRun run = run_pretty(script, true, std::nullopt, true);

    ASSERT_TRUE(run.answer.ok());
    EXPECT_FALSE(run.answer.value());
    // Output blocks follow the order in which the cases finished, while the name lists are sorted,
    // which puts golden_list_empty before golden_stop_all. A case with neither output nor message,
    // such as golden_list_empty, has a name but no block. The byte FF is not valid UTF-8 and comes
    // out as U+FFFD, and a failure message follows the output as a note line.
    EXPECT_EQ(run.log->text(),
              "\nrunning 6 tests\n"
              "test golden_setup ... ok\n"
              "test golden_deliver ... FAILED\n"
              "test golden_stop_all ... FAILED\n"
              "test golden_list_empty ... FAILED\n"
              "test golden_unknown_cmd has been running for over 60 seconds\n"
              "test golden_unknown_cmd ... FAILED (time limit exceeded)\n"
              "test golden_skip ... ignored, needs a network\n"
              "\nfailures:\n"
              "\n"
              "---- golden_deliver stdout ----\n"
              "\nthread 'golden_deliver' (7) panicked at tests\\golden_murl.cpp:230:5:\n"
              "exit code mismatch\n\xEF\xBF\xBD tail\n"
              "---- golden_stop_all stdout ----\n"
              "ran\nnote: test did not panic as expected\n"
              "\nfailures:\n"
              "    golden_deliver\n"
              "    golden_list_empty\n"
              "    golden_stop_all\n"
              "\nfailures (time limit exceeded):\n"
              "\n"
              "---- golden_unknown_cmd stdout ----\n"
              "slow\n\n"
              "\nfailures (time limit exceeded):\n"
              "    golden_unknown_cmd\n"
              "\ntest result: FAILED. 1 passed; 4 failed; 1 ignored; 0 measured; 0 filtered out; "
              "finished in 1.23s\n\n");
    // The time limit remark and the reason for ignoring are coloured in one piece with their word.
    // The notice about a long running case and the failure sections have no colour.
    EXPECT_EQ(run.log->coloured(), (Coloured{{colour::green, "ok"},
                                             {colour::red, "FAILED"},
                                             {colour::red, "FAILED"},
                                             {colour::red, "FAILED"},
                                             {colour::red, "FAILED (time limit exceeded)"},
                                             {colour::yellow, "ignored, needs a network"},
                                             {colour::red, "FAILED"}}));
    EXPECT_TRUE(run.log->every_write_flushed());
}

// A run without plain failures leaves out the plain section altogether, but is still a failed run.
// The case wrote nothing, so the first heading is followed directly by the second, with no empty
// line or block of its own between them.
TEST(PrettyReporter, OnlyTimeLimitFailuresGiveOnlyTheirSection) {
    testing::RunScript script;
    script.cases = {{integration_case("golden_setup"), CaseOutcome::time_limit_exceeded(), 1s, "",
                     false}};
    const PrettyRun run = run_pretty(script, false, TimeLimits{}, false);

    ASSERT_TRUE(run.answer.ok());
    EXPECT_FALSE(run.answer.value());
    EXPECT_EQ(run.log->text(),
              "\nrunning 1 test\n"
              "test golden_setup ... FAILED (time limit exceeded) <1.000s>\n"
              "\nfailures (time limit exceeded):\n"
              "\nfailures (time limit exceeded):\n"
              "    golden_setup\n"
              "\ntest result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out; "
              "finished in 0.84s\n\n");
}

// Names are sorted by unsigned byte value: A is 41, a is 61, z is 7A and the first byte of the
// accented name is C3, all in hexadecimal. The blocks above the list keep finishing order, and
// Alpha, which wrote nothing, has none. Each block adds a line feed after the output, so "z\n"
// ends in an empty line and "a" does not.
TEST(PrettyReporter, ShowOutputListsSuccessesInByteOrderWithoutColour) {
    testing::RunScript script;
    script.display_output = true;
    script.cases = {
        {integration_case("zeta"), CaseOutcome::ok(), std::nullopt, "z\n", false},
        {integration_case("Alpha"), CaseOutcome::ok(), std::nullopt, "", false},
        {integration_case("\xC3\xA9ta"), CaseOutcome::ok(), std::nullopt, "e", false},
        {integration_case("alpha"), CaseOutcome::ok(), std::nullopt, "a", false},
    };
    // Colour off on a terminal: no colour switch at all.
    const PrettyRun run = run_pretty(script, false, std::nullopt, false);

    ASSERT_TRUE(run.answer.ok());
    EXPECT_TRUE(run.answer.value());
    EXPECT_EQ(run.log->text(),
              "\nrunning 4 tests\n"
              "test zeta ... ok\n"
              "test Alpha ... ok\n"
              "test \xC3\xA9ta ... ok\n"
              "test alpha ... ok\n"
              "\nsuccesses:\n"
              "\n"
              "---- zeta stdout ----\nz\n\n"
              "---- \xC3\xA9ta stdout ----\ne\n"
              "---- alpha stdout ----\na\n"
              "\nsuccesses:\n"
              "    Alpha\n"
              "    alpha\n"
              "    zeta\n"
              "    \xC3\xA9ta\n"
              "\ntest result: ok. 4 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; "
              "finished in 0.84s\n\n");
    // Comparing the text cannot reveal a colour switch, since the log records switches as calls of
    // their own; they are counted instead.
    EXPECT_EQ(run.log->count(testing::TerminalCall::Kind::SetForeground), 0u);
    EXPECT_EQ(run.log->count(testing::TerminalCall::Kind::Reset), 0u);
}

// With no cases there are no sections and no failure, so the verdict is true. The filtered-out
// count still appears, which tells the user why nothing ran.
TEST(PrettyReporter, ZeroCaseRunStillEndsWithTheSummary) {
    testing::RunScript script;
    script.filtered_out = 9;
    script.elapsed = 0ns;
    const PrettyRun run = run_pretty(script, false, std::nullopt, true);

    ASSERT_TRUE(run.answer.ok());
    EXPECT_TRUE(run.answer.value());
    EXPECT_EQ(run.log->text(),
              "\nrunning 0 tests\n"
              "\ntest result: ok. 0 passed; 0 failed; 0 ignored; 0 measured; 9 filtered out; "
              "finished in 0.00s\n\n");
}

}  // namespace
}  // namespace runner
