/*
 * Covers what the report formats share: the colour helpers, the rule for when to colour, the
 * factories that pick a reporter from the options, and the handling of failed writes. A recording
 * terminal takes the place of standard output and logs each call in order, so a test can compare
 * the sequence of calls as well as the text. Failures are switched on through the same log, which
 * the test shares with the terminal. The factories are judged by what their reporters write, not
 * by the type they return.
 */
#include "runner/report/format_reporters.hpp"
#include "runner/report/reporter.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "runner/report/json_reporter.hpp"
#include "runner/report/junit_reporter.hpp"
#include "runner/report/pretty_reporter.hpp"
#include "runner/report/terse_reporter.hpp"
#include "runner/report/testing/recording_terminal.hpp"
#include "runner/report/testing/run_script.hpp"
#include "runner/report/use_color.hpp"

namespace runner {
namespace {

using namespace std::chrono_literals;
using testing::TerminalCall;
using testing::TerminalLog;
using testing::integration_case;
using testing::recording_output;

// The calls as one text, e.g. "fg1 W:ok reset flush".
std::string calls_of(const TerminalLog& log) {
    std::string text;
    for (const TerminalCall& call : log.calls) {
        if (!text.empty()) text += " ";
        switch (call.kind) {
            case TerminalCall::Kind::Write: text += "W:" + call.bytes; break;
            case TerminalCall::Kind::Flush: text += "flush"; break;
            case TerminalCall::Kind::SetForeground: text += "fg" + std::to_string(call.colour); break;
            case TerminalCall::Kind::Reset: text += "reset"; break;
        }
    }
    return text;
}

// Colour needs both the request and a terminal; when either is missing, no switch is sent at all.
// applies_colour is what the terminal answers to a switch, and the second row shows that the
// answer no changes nothing: text and reset still follow.
TEST(WriteColored, ColoursOnlyWhenAskedAndWritingToATerminal) {
    struct Row {
        bool use_color;
        bool is_terminal;
        bool applies_colour;
        const char* calls;
    };
    const Row rows[] = {
        {true, true, true, "fg1 W:FAILED reset flush"},
        // A terminal that cannot show the colour still gets the text.
        {true, true, false, "fg1 W:FAILED reset flush"},
        {true, false, true, "W:FAILED flush"},
        {false, true, true, "W:FAILED flush"},
    };
    for (const Row& row : rows) {
        auto log = std::make_shared<TerminalLog>();
        ReportOutput output(std::make_unique<testing::RecordingTerminal>(log, row.applies_colour),
                            row.is_terminal);
        ASSERT_TRUE(write_colored(output, row.use_color, "FAILED", colour::red).ok());
        EXPECT_EQ(calls_of(*log), row.calls);
    }

    auto [output, log] = recording_output();
    ASSERT_TRUE(write_plain(output, "plain").ok());
    EXPECT_EQ(calls_of(*log), "W:plain flush");
}

// Unlike a switch that is merely not applied, one that returns an error ends the helper before the
// text is written. The flag can be set after the output was made, because the terminal reads the
// same log.
TEST(WriteColored, AFailedColourSwitchStopsTheWrite) {
    auto [output, log] = recording_output();
    log->fail_colour = true;
    const Status status = write_colored(output, true, "ok", colour::green);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().description(), testing::failure_error.description());
    EXPECT_EQ(log->text(), "");
}

// Always and Never win over both other inputs. Auto gives colour only when output is captured and
// goes to a terminal: with no_capture set, the same terminal gets none.
TEST(UseColor, AutoColoursOnlyACapturedTerminal) {
    struct Row {
        ColorChoice color;
        bool no_capture;
        bool terminal;
        bool colour;
    };
    const Row rows[] = {
        {ColorChoice::Always, true, false, true},   {ColorChoice::Never, false, true, false},
        {ColorChoice::Auto, false, true, true},     {ColorChoice::Auto, true, true, false},
        {ColorChoice::Auto, false, false, false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(use_color(row.color, row.no_capture, row.terminal), row.colour)
            << static_cast<int>(row.color) << row.no_capture << row.terminal;
    }
}

// What a reporter writes for a one-case run: after begin_run and
// case_started, and in all.
struct Observed {
    // Tells a reporter that opens the case's line at the start from one that waits until the case
    // finishes.
    std::string after_start;
    std::string text;
    std::vector<std::pair<int, std::string>> coloured;
};

// Stops before end_run, so the texts hold no summary. The checks are EXPECT and not ASSERT because
// a failing ASSERT returns without a value, which a function returning Observed cannot do.
Observed observe_run(const RunOptions& options, std::uint64_t threads) {
    auto [output, log] = recording_output();
    std::unique_ptr<Reporter> reporter = make_run_reporter(options, threads, std::move(output));
    const CaseDescriptor descriptor = integration_case("a");
    RunState state;
    state.total = 1;
    EXPECT_TRUE(reporter->begin_run(1, std::nullopt).ok());
    EXPECT_TRUE(reporter->case_started(descriptor).ok());
    // The text has to be copied here, since the next call adds to the same log.
    Observed observed{log->text(), {}, {}};
    EXPECT_TRUE(reporter->case_finished(descriptor, CaseOutcome::ok(), 5ms, "", state).ok());
    observed.text = log->text();
    observed.coloured = log->coloured();
    return observed;
}

TEST(MakeRunReporter, ChoosesByFormatColourThreadsAndTimeReporting) {
    const auto options = [](ReportFormat format, ColorChoice color, bool report_time) {
        RunOptions o;
        o.format = format;
        o.color = color;
        // Setting the limits is what turns time reporting on; the default limits are enough.
        if (report_time) o.time_limits = TimeLimits{};
        return o;
    };
    using Coloured = std::vector<std::pair<int, std::string>>;
    struct Row {
        RunOptions options;
        std::uint64_t threads;
        const char* after_start;
        const char* text;
        Coloured coloured;
    };
    const Row rows[] = {
        {options(ReportFormat::Pretty, ColorChoice::Never, false), 1,
         "\nrunning 1 test\ntest a ... ", "\nrunning 1 test\ntest a ... ok\n", {}},
        {options(ReportFormat::Pretty, ColorChoice::Always, true), 2, "\nrunning 1 test\n",
         "\nrunning 1 test\ntest a ... ok <0.005s>\n", {{colour::green, "ok"}}},
        {options(ReportFormat::Terse, ColorChoice::Always, true), 1, "\nrunning 1 test\n",
         "\nrunning 1 test\n.", {{colour::green, "."}}},
        {options(ReportFormat::Json, ColorChoice::Always, true), 1,
         "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 1 }\n"
         "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"a\" }\n",
         "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 1 }\n"
         "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"a\" }\n"
         "{ \"type\": \"test\", \"name\": \"a\", \"event\": \"ok\", \"exec_time\": 0.005 }\n",
         {}},
        {options(ReportFormat::Junit, ColorChoice::Always, true), 1,
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
         {}},
    };
    for (const Row& row : rows) {
        const Observed observed = observe_run(row.options, row.threads);
        EXPECT_EQ(observed.after_start, row.after_start);
        EXPECT_EQ(observed.text, row.text);
        EXPECT_EQ(observed.coloured, row.coloured);
    }
}

// Junit lists exactly as pretty does, and terse leaves out the empty line and the counts. Colour
// is requested in every row, so the final check shows that a listing ignores it.
TEST(MakeListingReporter, ListsByFormatWithoutColour) {
    const std::pair<ReportFormat, const char*> rows[] = {
        {ReportFormat::Pretty, "golden_a: test\n\n1 test, 0 benchmarks\n"},
        {ReportFormat::Junit, "golden_a: test\n\n1 test, 0 benchmarks\n"},
        {ReportFormat::Terse, "golden_a: test\n"},
        {ReportFormat::Json,
         "{ \"type\": \"suite\", \"event\": \"discovery\" }\n"
         "{ \"type\": \"test\", \"event\": \"discovered\", \"name\": \"golden_a\", \"ignore\": "
         "false, \"ignore_message\": \"\", \"source_path\": \"tests\\\\golden_murl.cpp\", "
         "\"start_line\": 0, \"start_col\": 0, \"end_line\": 0, \"end_col\": 0 }\n"
         "{ \"type\": \"suite\", \"event\": \"completed\", \"tests\": 1, \"benchmarks\": 0, "
         "\"total\": 1, \"ignored\": 0 }\n"},
    };
    for (const auto& [format, text] : rows) {
        RunOptions options;
        options.format = format;
        options.color = ColorChoice::Always;
        auto [output, log] = recording_output();
        std::unique_ptr<Reporter> reporter = make_listing_reporter(options, std::move(output));
        ASSERT_TRUE(reporter->begin_listing().ok());
        ASSERT_TRUE(reporter->list_case(integration_case("golden_a"), "test").ok());
        ASSERT_TRUE(reporter->end_listing({1, 0, 0}).ok());
        EXPECT_EQ(log->text(), text);
        EXPECT_EQ(log->count(TerminalCall::Kind::SetForeground), 0u);
    }
}

// A run and a listing with something in every section, through one
// reporter; answers the first error.
Status drive_everything(Reporter& reporter, bool listing) {
    const CaseDescriptor a = integration_case("golden_a");
    const CaseDescriptor b = testing::ignored_case("golden_b", "later");
    if (listing) {
        RUNNER_TRY(reporter.begin_listing());
        RUNNER_TRY(reporter.list_case(a, "test"));
        RUNNER_TRY(reporter.list_case(b, "test"));
        // Two tests, no benchmarks and one ignored, to match the two list_case calls above.
        return reporter.end_listing({2, 0, 1});
    }
    testing::RunScript script;
    script.display_output = true;
    script.shuffle_seed = 3;
    // The cases reach the different parts of a report: shown output of a success, a long running
    // notice for golden_c, a failure message without output, a time limit failure and an ignored
    // case with a reason. Dropping one would leave its writes out of the failure test below.
    script.cases = {
        {a, CaseOutcome::ok(), 1ms, "out", false},
        {integration_case("golden_c"), CaseOutcome::failed(), 2ms, "boom", true},
        {integration_case("golden_d"), CaseOutcome::failed_with_message("why"), 2ms, "", false},
        {integration_case("golden_e"), CaseOutcome::time_limit_exceeded(), 2s, "slow", false},
        {b, CaseOutcome::ignored(), std::nullopt, "", false},
    };
    // Only the status is passed on. The script contains failed cases, so the verdict is false even
    // when every write succeeds, and that must not count as an error.
    return testing::drive_run(reporter, script).status();
}

// For each format, a clean pass first counts the writes; the same calls are then repeated once per
// write, with that write failing. If the clean pass makes 5 writes, passes 0 to 4 follow. This
// reaches each place where a reporter could drop an error and carry on.
TEST(Reporters, StopAtTheFirstFailedWriteAndHandTheErrorBack) {
    using Make = std::function<std::unique_ptr<Reporter>(ReportOutput)>;
    const std::pair<const char*, Make> makers[] = {
        {"pretty",
         [](ReportOutput o) { return std::make_unique<PrettyReporter>(std::move(o), true, TimeLimits{}, false); }},
        {"terse", [](ReportOutput o) { return std::make_unique<TerseReporter>(std::move(o), true); }},
        {"json", [](ReportOutput o) { return std::make_unique<JsonReporter>(std::move(o)); }},
        {"junit", [](ReportOutput o) { return std::make_unique<JunitReporter>(std::move(o)); }},
    };
    for (const auto& [format, make] : makers) {
        for (const bool listing : {false, true}) {
            if (listing && std::string_view(format) == "junit") continue;  // lists as pretty
            auto [clean_output, clean_log] = recording_output();
            ASSERT_TRUE(drive_everything(*make(std::move(clean_output)), listing).ok());
            const std::size_t writes = clean_log->writes_attempted;
            // With no writes the loop below would not run, and the test would pass without
            // checking anything.
            ASSERT_GT(writes, 0u);

            for (std::size_t failing = 0; failing < writes; ++failing) {
                auto [output, log] = recording_output();
                // Later writes fail too, so a reporter that carried on would still return an
                // error; the count of attempts below is what exposes it.
                log->fail_from_write = failing;
                const Status status = drive_everything(*make(std::move(output)), listing);
                ASSERT_FALSE(status.ok()) << format << " write " << failing;
                EXPECT_EQ(status.error().description(), testing::failure_error.description());
                // Nothing is tried after the write that failed.
                EXPECT_EQ(log->writes_attempted, failing + 1) << format << " write " << failing;
            }
        }
    }
}

}  // namespace
}  // namespace runner
