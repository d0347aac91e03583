/*
 * Runs small synthetic plans through run_plan and compares what the RecordingReporter noted,
 * mostly as an exact list of event strings. A test builds cases with make_case, numbers them with
 * plan_of and gets its answer through run, which strips the stop-the-program alternative; one test
 * calls run_plan itself because it needs another setting. The cases are plain functions without
 * arguments, so they talk to their tests through gates, atomics and a string at namespace scope.
 * Where two cases run at once, reporter callbacks open the gates, which leaves just one possible
 * event order. The fixture closes both gates before each test, while the counters are left to the
 * tests that use them.
 */
#include "runner/exec/run_loop.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "runner/exec/capture.hpp"
#include "runner/exec/capture_hooks.hpp"
#include "runner/exec/exec_test_support.hpp"
#include "runner/exec/failure.hpp"
#include "runner/exec/run_case.hpp"
#include "runner/platform/thread.hpp"

namespace runner {
namespace {

using namespace std::chrono_literals;
using testing::Gate;
using testing::make_case;
using testing::RecordingReporter;
using Calls = std::vector<std::string>;

// --- synthetic cases -------------------------------------------------------

// Never destroyed: a detached helper thread may still be opening one while
// the test program ends.
Gate& gate_a = *std::make_unique<Gate>().release();
Gate& gate_b = *std::make_unique<Gate>().release();

CaseResult passes() { return std::nullopt; }
// A returned text fails the case just as a raised failure does: both show up as "finished b_name
// failed" events, and neither text is part of that event.
CaseResult returns_text() { return "returned text"; }
CaseResult raises() { raise_failure("boom"); }
// If the wait gives up, the case fails with a message that names the gate, so a wrong order shows
// up as a failed case in the event list and not as a silent pass.
CaseResult waits_for_a() {
    if (!gate_a.wait()) raise_failure("gate a never opened");
    return std::nullopt;
}
CaseResult waits_for_b() {
    if (!gate_b.wait()) raise_failure("gate b never opened");
    return std::nullopt;
}

// Each case's index is the size of the list before it is added, so three cases get 0, 1 and 2 in
// the order given. filtered_out is only a number carried along; no cases stand behind it.
RunPlan plan_of(std::vector<CaseDescriptor> cases, std::size_t filtered_out = 0) {
    RunPlan plan;
    for (CaseDescriptor& d : cases) plan.cases.push_back({plan.cases.size(), std::move(d)});
    plan.filtered_out = filtered_out;
    return plan;
}

// The answer of a run that must not stop the program.
Expected<bool> answer_of(RunResult result) {
    // A FatalMessage is turned into a test failure plus an error answer. Callers that assert ok()
    // then stop there, and std::get below is reached only when the variant holds the Expected, so
    // it cannot throw.
    if (const auto* fatal = std::get_if<FatalMessage>(&result)) {
        ADD_FAILURE() << "the run stopped: " << fatal->message;
        return IoError("the run stopped");
    }
    return std::get<Expected<bool>>(std::move(result));
}

Expected<bool> run(const RunPlan& plan, RecordingReporter& reporter, std::uint64_t threads,
                   RunOptions options = {}, std::chrono::nanoseconds period = long_running_period) {
    // after_result_sent stays empty here, so a test that needs it must fill its own settings.
    RunLoopSettings settings;
    settings.threads = threads;
    settings.warning_period = period;
    return answer_of(run_plan(options, plan, reporter, settings));
}

class RunLoopTest : public ::testing::Test {
protected:
    // The gates are shared by the whole program. One left open by an earlier test would let
    // waits_for_a or waits_for_b return at once, and the order tests would no longer force their
    // order.
    void SetUp() override {
        gate_a.reset();
        gate_b.reset();
    }
};

// --- event order -----------------------------------------------------------

TEST_F(RunLoopTest, SequentialModeAlternatesStartAndFinishInRunOrder) {
    // The ignored case carries a function that would pass, so the "ignored" result below can only
    // come from the flag.
    CaseDescriptor skipped = make_case("c_ignored", passes);
    skipped.ignore = true;
    const RunPlan plan = plan_of({make_case("a_pass", passes), make_case("b_fail", raises), skipped}, 4);
    RecordingReporter reporter;
    auto answer = run(plan, reporter, 1);
    ASSERT_TRUE(answer.ok());
    EXPECT_FALSE(*answer);
    EXPECT_EQ(reporter.calls, (Calls{"begin 3", "started a_pass", "finished a_pass ok",
                                     "started b_fail", "finished b_fail failed",
                                     "started c_ignored", "finished c_ignored ignored", "end"}));
    const RunState& state = *reporter.final_state;
    // The total counts the three cases of the plan and leaves out the four filtered ones: 1 passed
    // + 1 failed + 1 ignored = 3.
    EXPECT_EQ(state.total, 3u);
    EXPECT_EQ(state.filtered_out, 4u);
    EXPECT_EQ(state.passed, 1u);
    EXPECT_EQ(state.failed, 1u);
    EXPECT_EQ(state.ignored, 1u);
    // The run as a whole is timed even though no time limits are set, whereas a single case's time
    // is then absent.
    EXPECT_TRUE(state.exec_time.has_value());
}

TEST_F(RunLoopTest, ConcurrentModeStartsTheNextCaseAsSoonAsASlotFrees) {
    // a and b fill both slots; c may start only after a finished.
    const RunPlan plan = plan_of(
        {make_case("a", waits_for_a), make_case("b", waits_for_b), make_case("c", passes)});
    RecordingReporter reporter;
    // Case a cannot finish before b has started, so both slots are taken by then. Case b in turn
    // waits until c has finished, so the slot c runs in must be the one a gave up. That leaves one
    // possible order for the list below.
    reporter.on_started = [](const std::string& name) {
        if (name == "b") gate_a.open();
    };
    reporter.on_finished = [](const std::string& name) {
        if (name == "c") gate_b.open();
    };
    auto answer = run(plan, reporter, 2);
    ASSERT_TRUE(answer.ok());
    EXPECT_TRUE(*answer);
    EXPECT_EQ(reporter.calls, (Calls{"begin 3", "started a", "started b", "finished a ok",
                                     "started c", "finished c ok", "finished b ok", "end"}));
}

// Zeroed by the test before each round, since the hook only ever adds to it.
std::atomic<int> thread_starts{0};
std::function<void()> count_thread_start() {
    ++thread_starts;
    return {};
}
CaseResult checks_its_thread_name() {
    // A mismatch raises, which makes the case fail and the run's answer false; that is how the
    // test learns of it.
    if (current_thread_name() != current_case_name()) raise_failure("runs under another name");
    return std::nullopt;
}

TEST_F(RunLoopTest, CasesReuseTheirWorkersUnderTheirOwnNames) {
    // A thread started for every case cost more than a small case's work.
    for (const std::uint64_t threads : {1u, 2u}) {
        std::vector<CaseDescriptor> cases;
        // Eight cases are well above the one or two workers allowed, so a thread started for each
        // case would give 8 and break the upper bound below.
        for (int i = 0; i < 8; ++i) cases.push_back(make_case("named_" + std::to_string(i), checks_its_thread_name));
        const RunPlan plan = plan_of(std::move(cases));
        RecordingReporter reporter;
        thread_starts = 0;
        set_thread_start_hook(count_thread_start);
        auto answer = run(plan, reporter, threads);
        // The hook is removed before the first ASSERT, because a failing ASSERT returns from the
        // test and would leave it installed for the tests that follow.
        set_thread_start_hook(nullptr);
        ASSERT_TRUE(answer.ok());
        EXPECT_TRUE(*answer) << "a case ran under another name, " << threads << " at once";
        // One after another they run on the main thread where its stack
        // allows, and on one worker else.
        const int most = threads == 1 && main_stack_suffices() ? 0 : static_cast<int>(threads);
        // With one at a time the bounds meet: exactly 0 starts if the main thread runs the cases,
        // else exactly 1. With two at once either 1 or 2 is right, since a single worker may get
        // through all eight cases before a second is needed.
        EXPECT_GE(thread_starts.load(), std::min(most, 1)) << threads;
        EXPECT_LE(thread_starts.load(), most) << threads;
    }
}

std::atomic<std::uint64_t> case_thread_id{0};
CaseResult notes_its_thread() {
    // The id is stored before the name check, so it is known even when that check raises.
    case_thread_id = current_os_thread_id();
    return checks_its_thread_name();
}

TEST_F(RunLoopTest, OneAtATimeTheMainThreadRunsTheCasesAndIsMainAgainAfterwards) {
    if (!main_stack_suffices()) GTEST_SKIP() << "the main thread's stack is too small here";
    const RunPlan plan = plan_of({make_case("first", notes_its_thread), make_case("second", raises)});
    RecordingReporter reporter;
    // The name is set here so that the last check has a known value to find again: during the run
    // the thread bears the case names, and afterwards it must be back to this one.
    set_current_thread_name("main");
    case_thread_id = 0;
    ASSERT_TRUE(run(plan, reporter, 1).ok());
    // Only the first case stores an id, and the variable was zeroed above, so a match means that
    // this run's case ran on the calling thread.
    EXPECT_EQ(case_thread_id.load(), current_os_thread_id());
    EXPECT_EQ(reporter.calls, (Calls{"begin 2", "started first", "finished first ok", "started second",
                                     "finished second failed", "end"}));
    // The second case raises, and its report names the thread it ran on. Finding the case's name
    // there shows that the main thread was renamed for each case, not just for the first.
    EXPECT_NE(reporter.finished.at(1).output.find("\nthread 'second' ("), std::string::npos)
        << reporter.finished.at(1).output;
    EXPECT_EQ(current_thread_name(), "main");
}

TEST_F(RunLoopTest, AnEmptyPlanReportsOnlyTheStartAndSucceeds) {
    RecordingReporter reporter;
    RunPlan plan = plan_of({}, 9);
    // A seed in the plan is part of the begin event, so even a run without cases tells it.
    plan.shuffle_seed = 42;
    for (const std::uint64_t threads : {1u, 4u}) {
        // The reporter serves both rounds, so the first round's events must go before the second
        // list is compared.
        reporter.calls.clear();
        auto answer = run(plan, reporter, threads);
        ASSERT_TRUE(answer.ok());
        EXPECT_TRUE(*answer);
        EXPECT_EQ(reporter.calls, (Calls{"begin 0 seed 42", "end"}));
        EXPECT_EQ(reporter.final_state->filtered_out, 9u);
    }
}

std::atomic<int> running_now{0};
std::atomic<int> most_running{0};

// Raises most_running to the highest number of cases seen at once. When the exchange fails, seen
// is reloaded with the current value: with now = 3 and seen = 2, another thread storing 3 first
// makes seen 3, and the loop ends without a write. A plain load and store could overwrite a higher
// value with a lower one.
CaseResult counts_concurrency() {
    const int now = ++running_now;
    int seen = most_running.load();
    while (seen < now && !most_running.compare_exchange_weak(seen, now)) {
    }
    // The pause makes the cases overlap. Without it each could end before the next began, and the
    // upper bound would hold without testing anything.
    std::this_thread::sleep_for(3ms);
    --running_now;
    return std::nullopt;
}

TEST_F(RunLoopTest, NeverRunsMoreCasesAtOnceThanTheThreadCount) {
    std::vector<CaseDescriptor> cases;
    for (int i = 0; i < 12; ++i) cases.push_back(make_case("case_" + std::to_string(i), counts_concurrency));
    const RunPlan plan = plan_of(cases);
    RecordingReporter reporter;
    ASSERT_TRUE(run(plan, reporter, 3).ok());
    EXPECT_LE(most_running.load(), 3);
    EXPECT_EQ(reporter.final_state->passed, 12u);

    // In the event stream too: three start before the first finish, and
    // started minus finished never exceeds three.
    int open = 0, most = 0;
    // Replays the events with a counter: a start adds one before the maximum is taken, a finish
    // takes one away. Three starts in a row give 3, and a fourth before the first finish would
    // give 4 and fail the test.
    for (const std::string& call : reporter.calls) {
        if (call.starts_with("started")) most = std::max(most, ++open);
        if (call.starts_with("finished")) --open;
    }
    EXPECT_EQ(most, 3);
    // Entry 0 is the begin event, so entry 3 is the third start: all slots were filled before a
    // result was reported.
    EXPECT_TRUE(reporter.calls[3].starts_with("started"));
}

// --- fail-fast ---------------------------------------------------------------

TEST_F(RunLoopTest, FailFastEndsTheRunAtTheFirstFailingResult) {
    RunOptions options;
    options.fail_fast = true;
    {
        const RunPlan plan = plan_of(
            {make_case("a", passes), make_case("b", returns_text), make_case("c", passes)});
        // Case c must not even start, so the list ends right after b's result. The returned text
        // is enough to trigger this; no raised failure is needed.
        RecordingReporter reporter;
        auto answer = run(plan, reporter, 1, options);
        ASSERT_TRUE(answer.ok());
        EXPECT_FALSE(*answer);
        EXPECT_EQ(reporter.calls, (Calls{"begin 3", "started a", "finished a ok", "started b",
                                         "finished b failed", "end"}));
    }
    {
        // a is still running when b fails: it is not waited for.
        const RunPlan plan = plan_of({make_case("a", waits_for_a), make_case("b", raises),
                                      make_case("c", passes), make_case("d", passes)});
        RecordingReporter reporter;
        auto answer = run(plan, reporter, 2, options);
        // The run has already returned while a's worker still waits. Opening the gate lets that
        // worker go on; opening it before the run would let a finish and spoil the list below.
        gate_a.open();
        ASSERT_TRUE(answer.ok());
        EXPECT_FALSE(*answer);
        EXPECT_EQ(reporter.calls,
                  (Calls{"begin 4", "started a", "started b", "finished b failed", "end"}));
        // The total still covers all four cases of the plan, although two never started and a's
        // result was never recorded.
        EXPECT_EQ(reporter.final_state->total, 4u);
        EXPECT_EQ(reporter.final_state->failed, 1u);
        EXPECT_EQ(reporter.final_state->passed, 0u);
    }
}

// --- long-running warnings -----------------------------------------------------

TEST_F(RunLoopTest, ACaseStillRunningAfterThePeriodIsReportedOnce) {
    const RunPlan plan = plan_of({make_case("slow", waits_for_a), make_case("quick", passes)});
    RecordingReporter reporter;
    // The slow case is released only by its own warning, so the warning has to come before its
    // result. The quick case has the whole 300 ms to finish first, and a repeated warning would
    // add an entry to the list.
    reporter.on_timed_out = [](const std::string& name) {
        if (name == "slow") gate_a.open();
    };
    auto answer = run(plan, reporter, 2, {}, 300ms);
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(reporter.calls, (Calls{"begin 2", "started slow", "started quick",
                                     "finished quick ok", "timed out slow", "finished slow ok",
                                     "end"}));
}

CaseResult sleeps_past_the_period() {
    // 60 ms is six times the 10 ms period the test sets, so a warning would have ample time to
    // appear if sequential runs gave any.
    std::this_thread::sleep_for(60ms);
    return std::nullopt;
}

TEST_F(RunLoopTest, SequentialModeNeverWarns) {
    const RunPlan plan = plan_of({make_case("a", sleeps_past_the_period), make_case("b", passes)});
    RecordingReporter reporter;
    ASSERT_TRUE(run(plan, reporter, 1, {}, 10ms).ok());
    EXPECT_EQ(reporter.calls, (Calls{"begin 2", "started a", "finished a ok", "started b",
                                     "finished b ok", "end"}));
}

// --- what is run -----------------------------------------------------------------

std::atomic<int> calls_made{0};
CaseResult counts_calls() {
    ++calls_made;
    return std::nullopt;
}

TEST_F(RunLoopTest, WithoutRunningCasesEveryCaseIsIgnoredUnrun) {
    RunOptions options;
    options.run_cases = false;
    // Time limits would normally give each case a time. They are set so that the missing times
    // below are due to the cases not being run.
    options.time_limits = TimeLimits{};
    const RunPlan plan = plan_of({make_case("a", counts_calls), make_case("b", counts_calls)});
    for (const std::uint64_t threads : {1u, 2u}) {
        RecordingReporter reporter;
        auto answer = run(plan, reporter, threads, options);
        ASSERT_TRUE(answer.ok());
        EXPECT_TRUE(*answer);
        EXPECT_EQ(reporter.final_state->ignored, 2u);
        for (const CompletedCase& c : reporter.finished) {
            EXPECT_FALSE(c.exec_time.has_value());
            EXPECT_TRUE(c.output.empty());
        }
    }
    // Checked after both rounds: neither the sequential nor the concurrent run called a case
    // function.
    EXPECT_EQ(calls_made.load(), 0);
}

TEST_F(RunLoopTest, TimesArePresentOnlyWithTimeLimits) {
    const RunPlan plan = plan_of({make_case("a", passes)});
    RecordingReporter untimed;
    ASSERT_TRUE(run(plan, untimed, 2).ok());
    EXPECT_FALSE(untimed.finished.at(0).exec_time.has_value());

    RunOptions options;
    // Default limits are enough to switch on the timing of cases; the values in them do not matter
    // here.
    options.time_limits = TimeLimits{};
    RecordingReporter timed;
    ASSERT_TRUE(run(plan, timed, 2, options).ok());
    EXPECT_TRUE(timed.finished.at(0).exec_time.has_value());
}

// --- capture -----------------------------------------------------------------------

std::atomic<int> printers_ready{0};

void print_many(const char* line) {
    // Both printers are running before either prints, so their lines really
    // are written at the same time.
    ++printers_ready;
    // The deadline keeps a printer from spinning forever if the other case never starts; it then
    // prints alone.
    const auto give_up = std::chrono::steady_clock::now() + 5s;
    while (printers_ready.load() < 2 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::yield();
    // Even lines go to standard output and odd ones to standard error, 150 each, so both streams
    // have to end up in the one buffer of the case. The yield after every 16th line invites the
    // other printer to cut in.
    for (int i = 0; i < 300; ++i) {
        (i % 2 == 0 ? print_out : print_err)(line);
        if (i % 16 == 0) std::this_thread::yield();
    }
}
CaseResult prints_x() {
    print_many("x\n");
    return std::nullopt;
}
CaseResult prints_y() {
    print_many("y\n");
    return std::nullopt;
}

std::string repeated(std::string_view line, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += line;
    return text;
}

TEST_F(RunLoopTest, ConcurrentCasesNeverMixTheirCapturedOutput) {
    const RunPlan plan = plan_of({make_case("x", prints_x), make_case("y", prints_y)});
    RecordingReporter reporter;
    ASSERT_TRUE(run(plan, reporter, 2).ok());
    ASSERT_EQ(reporter.finished.size(), 2u);
    // Each case is named after the letter it prints, so the expected output is its name and a
    // newline, 300 times: 600 characters. One stray or lost line breaks the comparison.
    for (const CompletedCase& c : reporter.finished)
        EXPECT_EQ(c.output, repeated(c.descriptor.name + "\n", 300)) << c.descriptor.name;
}

CaseResult starts_a_printing_thread() {
    print_out("case\n");
    auto helper = Thread::spawn([] { print_out("helper\n"); });
    if (!helper) raise_failure(helper.error().description());
    // The join comes before the return, so the helper's line is in the buffer before the case's
    // output is collected.
    helper->join();
    return std::nullopt;
}

TEST_F(RunLoopTest, ThreadsACaseStartsPrintIntoItsOutputWhileTheHooksAreInstalled) {
    const RunPlan plan = plan_of({make_case("a", starts_a_printing_thread)});
    {
        // The hooks last until the end of this block. The same plan is run again after it, and the
        // missing helper line there shows that the hooks are what passes the capture on to new
        // threads.
        CaptureHooks hooks;
        RecordingReporter reporter;
        ASSERT_TRUE(run(plan, reporter, 2).ok());
        EXPECT_EQ(reporter.finished.at(0).output, "case\nhelper\n");
    }
    // Without the hooks the helper prints to the real standard output.
    RecordingReporter reporter;
    ASSERT_TRUE(run(plan, reporter, 2).ok());
    EXPECT_EQ(reporter.finished.at(0).output, "case\n");
}

// What a helper that outlived its case found in that case's buffer.
std::string late_helper_saw;

CaseResult leaves_a_printing_thread_behind() {
    print_out("case\n");
    auto helper = Thread::spawn([] {
        if (!gate_a.wait()) return;
        print_out("late helper\n");
        // The string has no lock of its own: it is written before gate b opens, and the test reads
        // it only after its wait on gate b has succeeded.
        late_helper_saw = take_captured(*current_capture_target());
        gate_b.open();
    });
    if (!helper) raise_failure(helper.error().description());
    // Detached, the helper goes on after the case has returned, so it must not use anything local
    // to the case; its lambda captures nothing.
    helper->detach();
    return std::nullopt;
}

TEST_F(RunLoopTest, AHelperThatOutlivesItsCaseStillPrintsIntoALiveBuffer) {
    // The case's record is taken while the helper still waits; the helper
    // then prints into a buffer that only it keeps alive (under the address
    // sanitizer, a freed one would be reported here).
    CaptureHooks hooks;
    const RunPlan plan = plan_of({make_case("a", leaves_a_printing_thread_behind)});
    RecordingReporter reporter;
    ASSERT_TRUE(run(plan, reporter, 2).ok());
    EXPECT_EQ(reporter.finished.at(0).output, "case\n");
    // Opened only after the run has ended and its result was checked, so the helper's line cannot
    // slip into the reported output.
    gate_a.open();
    ASSERT_TRUE(gate_b.wait());
    // The case's own line is still in the buffer although it was reported already: collecting the
    // result left the text in place for the helper.
    EXPECT_EQ(late_helper_saw, "case\nlate helper\n");
}

TEST_F(RunLoopTest, WithoutCaptureOutputsStayEmpty) {
    RunOptions options;
    options.no_capture = true;
    // The case raises and so produces a failure report. An empty output therefore shows that the
    // report was not captured, not that there was nothing to capture.
    const RunPlan plan = plan_of({make_case("a", raises)});
    RecordingReporter reporter;
    ASSERT_TRUE(run(plan, reporter, 2, options).ok());
    EXPECT_EQ(reporter.finished.at(0).outcome, CaseOutcome::failed());
    EXPECT_EQ(reporter.finished.at(0).output, "");
}

// --- failure reports -------------------------------------------------------------

constexpr int raise_line = __LINE__ + 1;
CaseResult raises_here() { raise_failure("it went wrong"); }

// raise_line is its own line number plus one, so raises_here must stay on the very next line.
// Anything put between the two, even a comment, makes the expected location wrong.
TEST_F(RunLoopTest, AFailureReportNamesTheCaseAsItsThread) {
    const RunPlan plan = plan_of({make_case("reports_its_name", raises_here)});
    RecordingReporter reporter;
    ASSERT_TRUE(run(plan, reporter, 2).ok());
    const std::string& output = reporter.finished.at(0).output;
    // regex_match has to cover the whole output, so nothing may stand before or after the report.
    // The thread id and the column vary and are matched as digits, and the note line may be
    // absent.
    const std::regex report("\nthread 'reports_its_name' \\([0-9]+\\) panicked at " +
                            std::string(__FILE__) + ":" + std::to_string(raise_line) +
                            ":[0-9]+:\nit went wrong\n(note: [^\n]*\n)?");
    EXPECT_TRUE(std::regex_match(output, report)) << output;
}

// Ten lines of 33 characters and fifty of 34 make 2030 characters, well above the 512 the test
// asks for.
std::string long_message() {
    std::string text;
    for (int i = 0; i < 60; ++i) text += "line " + std::to_string(i) + " of a long failure message\n";
    return text;
}
CaseResult raises_at_length() { raise_failure(long_message()); }

TEST_F(RunLoopTest, AReportLongerThanItsBufferArrivesWhole) {
    const RunPlan plan = plan_of({make_case("long", raises_at_length)});
    RecordingReporter reporter;
    ASSERT_TRUE(run(plan, reporter, 2).ok());
    const std::string& output = reporter.finished.at(0).output;
    ASSERT_GT(output.size(), 512u);
    EXPECT_NE(output.find(") panicked at "), std::string::npos);
    // The message is looked for as one piece, from the end of the location line to the newline
    // added after it, so a gap or foreign text inside it would be noticed.
    EXPECT_NE(output.find(":\n" + long_message() + "\n"), std::string::npos) << output;
}

TEST_F(RunLoopTest, AWorkerThatFailsAfterReportingSuccessFailsItsCase) {
    const RunPlan plan = plan_of({make_case("a", passes), make_case("b", returns_text)});
    RecordingReporter reporter;
    RunLoopSettings settings;
    settings.threads = 2;
    // Raises on the worker once its result is on the way. Case a had passed and turns into a
    // failure with a message of its own; case b had failed already and keeps its plain result.
    settings.after_result_sent = [] { raise_failure("failed late"); };
    ASSERT_TRUE(answer_of(run_plan({}, plan, reporter, settings)).ok());
    // Two workers finish in no fixed order, so the events are sorted and compared as a set; "end"
    // thus stands second in the list.
    std::sort(reporter.calls.begin(), reporter.calls.end());
    EXPECT_EQ(reporter.calls, (Calls{"begin 2", "end", "finished a failed: panicked after reporting success",
                                     "finished b failed", "started a", "started b"}));
}

// --- errors of the log file and the report -------------------------------------

TEST_F(RunLoopTest, AReportErrorEndsTheRunWithoutASummary) {
    const RunPlan plan = plan_of({make_case("a", passes), make_case("b", passes)});
    RecordingReporter reporter;
    // The reporter notes the event and then returns the error, so the failing event is the last in
    // the list: b is not started and no "end" follows.
    reporter.fail_on = "finished a ok";
    auto answer = run(plan, reporter, 1);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().description(), "report output broke");
    EXPECT_EQ(reporter.calls, (Calls{"begin 2", "started a", "finished a ok"}));
}

TEST_F(RunLoopTest, LogFileErrorsEndTheRun) {
    RecordingReporter reporter;
    RunOptions options;
    options.logfile = "/nonexistent-folder/run.log";
    auto answer = run(plan_of({make_case("a", passes)}), reporter, 1, options);
    ASSERT_FALSE(answer.ok());
    // The log file is opened before the first event, so when that fails the reporter has not heard
    // of the run at all.
    EXPECT_TRUE(reporter.calls.empty());

    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    // This device can be opened but refuses every write for lack of space, so the error comes with
    // the first log entry, after the case has started.
    options.logfile = "/dev/full";
    answer = run(plan_of({make_case("a", passes)}), reporter, 2, options);
    ASSERT_FALSE(answer.ok());
    EXPECT_NE(answer.error().description().find("os error"), std::string::npos);
    // The log entry comes first, so the reporter never heard of the result.
    EXPECT_EQ(reporter.calls, (Calls{"begin 1", "started a"}));
}

TEST_F(RunLoopTest, EachLogEntryIsInTheFileWhenItsResultIsReported) {
    const std::string path =
        (std::filesystem::temp_directory_path() / ("run_loop_test_" + std::to_string(::getpid()) + ".log"))
            .string();
    {
        // Old content is put there to show that the run empties the file; otherwise it would
        // appear in both snapshots below.
        std::ofstream old(path);
        old << "left from an earlier run\n";
    }
    RunOptions options;
    options.logfile = path;
    std::vector<std::string> seen;
    RecordingReporter reporter;
    // Reads the file through a second handle while the run still has it open, so an entry held
    // back in a buffer would be missing from the snapshot.
    reporter.on_finished = [&](const std::string&) {
        std::ifstream file(path);
        std::stringstream text;
        text << file.rdbuf();
        seen.push_back(text.str());
    };
    const RunPlan plan = plan_of({make_case("a", passes), make_case("b", returns_text)});
    ASSERT_TRUE(run(plan, reporter, 1, options).ok());
    std::filesystem::remove(path);
    // One snapshot per result: the first has a's entry alone, the second has both. The text b
    // returned is not in its entry.
    EXPECT_EQ(seen, (std::vector<std::string>{"ok a\n", "ok a\nfailed b\n"}));
}

}  // namespace
}  // namespace runner
