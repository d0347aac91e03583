/*
 * Checks the bookkeeping without running a case: the descriptors have no function, and outcomes
 * are made by hand and passed to record_outcome or write_log_line. The log tests read the file
 * back while the RunState still holds it open, so they also show that entries are not held back
 * until it is closed.
 */
#include "runner/exec/run_state.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "runner/exec/exec_test_support.hpp"

namespace runner {
namespace {

using std::chrono::milliseconds;

std::string read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Index 0 and no time are enough here, since record_outcome looks only at the descriptor, the
// outcome and the output.
CompletedCase completed(std::string name, CaseOutcome outcome, std::string output = "out") {
    return {0, testing::make_case(std::move(name), nullptr), std::move(outcome), std::nullopt,
            std::move(output)};
}

TEST(RecordOutcome, CountsEachOutcomeAndKeepsItsOutput) {
    RunState state;
    record_outcome(state, completed("ok", CaseOutcome::ok()));
    record_outcome(state, completed("failed", CaseOutcome::failed()));
    record_outcome(state, completed("reason", CaseOutcome::failed_with_message("why\nso")));
    record_outcome(state, completed("ignored", CaseOutcome::ignored(), ""));
    record_outcome(state, completed("slow", CaseOutcome::time_limit_exceeded()));
    EXPECT_EQ(state.passed, 1u);
    // Plain failure, failure with a message and exceeded time limit all count as failed. Only the
    // first two are in failures, hence its size of 2.
    EXPECT_EQ(state.failed, 3u);
    EXPECT_EQ(state.ignored, 1u);
    EXPECT_EQ(state.recorded(), 5u);
    ASSERT_EQ(state.failures.size(), 2u);
    EXPECT_EQ(state.failures[0].second, "out");
    EXPECT_EQ(state.failures[1].first.name, "reason");
    // The output "out" has no newline at its end, and none is added before the note.
    EXPECT_EQ(state.failures[1].second, "outnote: why\nso");
    ASSERT_EQ(state.time_failures.size(), 1u);
    EXPECT_EQ(state.time_failures[0].first.name, "slow");
    ASSERT_EQ(state.successes.size(), 1u);
    ASSERT_EQ(state.ignores.size(), 1u);
}

TEST(LogFile, OneEntryPerResultWithStatusNameAndOptionalTime) {
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("run_state_test_" + std::to_string(::getpid()) + ".log"))
                                 .string();
    {
        // Leaves content in the file so that the empty read after make_run_state proves it was
        // cleared.
        std::ofstream old(path);
        old << "an earlier run's entries\n";
    }
    RunOptions options;
    options.logfile = path;
    options.show_output = true;
    auto state = make_run_state(options);
    ASSERT_TRUE(state.ok()) << state.error().description();
    EXPECT_TRUE(state->display_output);
    EXPECT_EQ(read_file(path), "");

    CaseDescriptor plain = testing::make_case("plain", nullptr);
    CaseDescriptor with_reason = testing::make_case("with_reason", nullptr);
    with_reason.ignore_message = "slow on CI";
    // 1204 ms is written as 1.204s in the entries that have a time; the others end after the name.
    const std::optional<Duration> timed = milliseconds(1204);
    ASSERT_TRUE(write_log_line(*state, plain, CaseOutcome::ok(), timed).ok());
    ASSERT_TRUE(write_log_line(*state, plain, CaseOutcome::failed(), std::nullopt).ok());
    // The newline in the message is kept, so this one entry takes up two lines of the file.
    ASSERT_TRUE(write_log_line(*state, plain, CaseOutcome::failed_with_message("a\nb"), timed).ok());
    ASSERT_TRUE(write_log_line(*state, plain, CaseOutcome::ignored(), std::nullopt).ok());
    ASSERT_TRUE(write_log_line(*state, with_reason, CaseOutcome::ignored(), std::nullopt).ok());
    ASSERT_TRUE(write_log_line(*state, plain, CaseOutcome::time_limit_exceeded(), timed).ok());
    EXPECT_EQ(read_file(path),
              "ok plain <1.204s>\n"
              "failed plain\n"
              "failed: a\nb plain <1.204s>\n"
              "ignored plain\n"
              "ignored: slow on CI with_reason\n"
              "failed (time limit exceeded) plain <1.204s>\n");
    std::filesystem::remove(path);
}

TEST(LogFile, WithoutALogFileNothingIsWritten) {
    auto state = make_run_state({});
    ASSERT_TRUE(state.ok());
    EXPECT_FALSE(state->log_file.has_value());
    // Having no log file counts as success, so callers need not check for one first.
    EXPECT_TRUE(write_log_line(*state, testing::make_case("a", nullptr), CaseOutcome::ok(), std::nullopt).ok());
}

}  // namespace
}  // namespace runner
