#include "runner/platform/process.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <pthread.h>
#include <sstream>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

#include "runner/platform/child_process.hpp"
#include "runner/platform/testing/environment.hpp"
#include "runner/platform/testing/process_command.hpp"
#include "runner/platform/thread.hpp"

namespace runner {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using testing::command;

ProcessCommand shell(const std::string& script) { return command("/bin/sh", false, {"-c", script}); }

ProcessResult run_shell(const std::string& script,
                        std::vector<std::pair<std::string, std::string>> environment = {}) {
    auto result = run_process(command("/bin/sh", false, {"-c", script}, std::move(environment)));
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().description());
    return result.ok() ? std::move(*result) : ProcessResult{};
}

// Whether the process runs: it exists and is no zombie waiting for a
// parent that may never reap it.
bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return false;
    const std::size_t after_name = text.rfind(')');
    return after_name != std::string::npos && text.size() > after_name + 2 &&
           text[after_name + 2] != 'Z';
}

// Whether the process has ended within a few seconds: a killed process
// dies a moment after the signal.
bool ends(pid_t pid) {
    for (int tries = 0; tries < 500 && running(pid); ++tries) std::this_thread::sleep_for(10ms);
    return !running(pid);
}

// The process ids a script printed, one a line.
std::vector<pid_t> pids_in(const std::string& text) {
    std::vector<pid_t> pids;
    std::istringstream lines(text);
    for (pid_t pid; lines >> pid;) pids.push_back(pid);
    return pids;
}

// Kills what a test left running on purpose, once it is done with it.
void kill_all(const std::vector<pid_t>& pids) {
    for (const pid_t pid : pids) ::kill(pid, SIGKILL);
}

TEST(RunProcess, CollectsExitCodeAndBothStreams) {
    const ProcessResult result = run_shell("printf out; printf err >&2; exit 3");
    EXPECT_EQ(result.exit_code, 3);
    EXPECT_EQ(result.standard_output, "out");
    EXPECT_EQ(result.standard_error, "err");
}

TEST(RunProcess, AProcessKilledByASignalHasNoExitCode) {
    const ProcessResult result = run_shell("printf partial; kill -KILL $$");
    EXPECT_EQ(result.exit_code, std::nullopt);
    EXPECT_EQ(result.standard_output, "partial");
}

TEST(RunProcess, StandardInputIsAtItsEnd) {
    // cat would wait forever on an input that is never closed.
    const ProcessResult result = run_shell("cat; echo done");
    EXPECT_EQ(result.standard_output, "done\n");
}

TEST(RunProcess, MegabytesOnBothStreamsDoNotBlock) {
    // Far beyond any pipe buffer, written to one stream and then the other:
    // a reader that waited for the first stream's end would deadlock.
    const ProcessResult result =
        run_shell("head -c 4000000 /dev/zero >&2; head -c 4000000 /dev/zero; head -c 10 /dev/zero >&2");
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.standard_output.size(), 4000000u);
    EXPECT_EQ(result.standard_error.size(), 4000010u);
}

TEST(RunProcess, AddedVariablesReplaceInheritedOnesAndTheRestIsKept) {
    const testing::ScopedEnv kept("GOLDEN_PROCESS_KEPT", "kept");
    const testing::ScopedEnv replaced("GOLDEN_PROCESS_REPLACED", "old");
    const ProcessResult result = run_shell(
        "printf '%s|%s|%s|' \"$GOLDEN_PROCESS_KEPT\" \"$GOLDEN_PROCESS_REPLACED\" \"$GOLDEN_NEW\";"
        " env | grep -c '^GOLDEN_PROCESS_REPLACED='",
        {{"GOLDEN_PROCESS_REPLACED", "new"}, {"GOLDEN_NEW", "a b=c"}});
    EXPECT_EQ(result.standard_output, "kept|new|a b=c|1\n");
}

TEST(RunProcess, TheChildGetsOnlyItsThreeStreams) {
    // Neither the pipe ends of this start or of any other, nor what this
    // process inherited, reaches the child: it sees 0, 1 and 2 only.
    const ProcessResult result = run_shell("ls /proc/$$/fd");
    EXPECT_EQ(result.standard_output, "0\n1\n2\n");
}

TEST(RunProcess, TheChildStartsWithDefaultSignalsAndAnEmptyMask) {
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGUSR2, SIG_IGN);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, nullptr), 0);

    auto result = run_process(command("grep", true, {"-E", "^Sig(Ign|Blk):", "/proc/self/status"}));

    pthread_sigmask(SIG_UNBLOCK, &blocked, nullptr);
    std::signal(SIGUSR2, SIG_DFL);
    ASSERT_TRUE(result.ok());
    unsigned long long blocked_mask = ~0ull;
    unsigned long long ignored_mask = ~0ull;
    ASSERT_EQ(std::sscanf(result->standard_output.c_str(), "SigBlk:\t%llx\nSigIgn:\t%llx",
                          &blocked_mask, &ignored_mask),
              2)
        << result->standard_output;
    EXPECT_EQ(blocked_mask, 0u);
    // The C library keeps its two internal signals (32 and 33) away from the
    // child on its own; every signal a program may use comes back to default.
    EXPECT_EQ(ignored_mask & ~0x180000000ull, 0u) << std::hex << ignored_mask;
}

TEST(RunProcess, ABareNameIsSearchedOnlyWhenAsked) {
    auto found = run_process(command("sh", true, {"-c", "echo found"}));
    ASSERT_TRUE(found.ok()) << found.error().description();
    EXPECT_EQ(found->standard_output, "found\n");

    // Without the search a bare name is a path in the working directory.
    auto missing = run_process(command("sh", false, {"-c", "echo found"}));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().description(),
              "NotFound: No such file or directory (os error 2), path: sh");
}

TEST(RunProcess, AProgramThatCannotStartIsAnErrorWithKindCodeAndMessage) {
    const std::string plain_file = ::testing::TempDir() + "golden_not_executable";
    std::ofstream(plain_file) << "echo never\n";
    std::filesystem::permissions(plain_file, std::filesystem::perms::owner_read |
                                                 std::filesystem::perms::owner_write);
    const std::pair<std::string, std::string> cases[] = {
        {"/nonexistent/murl",
         "NotFound: No such file or directory (os error 2), path: /nonexistent/murl"},
        {"", "NotFound: No such file or directory (os error 2)"},
        {plain_file, "PermissionDenied: Permission denied (os error 13), path: " + plain_file},
    };
    for (const auto& [program, message] : cases) {
        auto result = run_process(command(program, false, {}));
        ASSERT_FALSE(result.ok()) << program;
        EXPECT_EQ(result.error().description(), message);
    }
}

std::atomic<int> hooked_starts{0};

TEST(RunProcess, AStartRunsOnTheCallingThreadAlone) {
    // Streams, input and exit are all waited for by the starting thread:
    // a start costs no thread, even one feeding input and reading floods.
    set_thread_start_hook([]() -> std::function<void()> {
        ++hooked_starts;
        return {};
    });
    ProcessCommand busy = shell("cat; head -c 300000 /dev/zero >&2");
    busy.standard_input = std::string(300000, 'x');
    auto result = run_process(busy);
    set_thread_start_hook(nullptr);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result->standard_output.size(), 300000u);
    EXPECT_EQ(hooked_starts.load(), 0);
}

TEST(RunProcess, StandardInputIsWrittenThenClosedWhateverTheChildDoesWithIt) {
    // Beyond a pipe buffer, so that the writer must wait for the reader.
    // SIGPIPE is left as it is: a child that closes its input unread must
    // neither end this process nor block or fail the start.
    const std::string large(1 << 20, 'q');
    const struct {
        const char* script;
        std::string input;
        std::string output;
    } cases[] = {
        {"cat; echo done", "hello\n", "hello\ndone\n"},
        {"cat", "line one\nline two\n", "line one\nline two\n"},
        {"wc -c", large, "1048576\n"},
        // Reads nothing and ends: the writer must not wait for it.
        {"echo ignored", large, "ignored\n"},
        // Closes its input at once and goes on.
        {"exec 0<&-; sleep 0.1; echo closed", large, "closed\n"},
        // Reads a little and stops reading.
        {"head -c 3; echo", large, "qqq\n"},
    };
    for (const auto& [script, input, output] : cases) {
        ProcessCommand fed = shell(script);
        fed.standard_input = input;
        auto result = run_process(fed);
        ASSERT_TRUE(result.ok()) << script << ": " << result.error().description();
        EXPECT_EQ(result->standard_output, output) << script;
        EXPECT_EQ(result->exit_code, 0) << script;
    }
}

TEST(RunProcess, AChildThatNeverReadsItsInputIsStillStoppedAtTheTimeLimit) {
    std::signal(SIGPIPE, SIG_IGN);  // as the runner does
    ProcessCommand stuck = shell("sleep 600");
    stuck.standard_input = std::string(1 << 20, 'q');
    stuck.time_limit = 300ms;
    auto result = run_process(stuck);
    ASSERT_TRUE(result.ok()) << result.error().description();
    EXPECT_TRUE(result->timed_out);
}

TEST(RunProcess, TheChildLeadsAGroupOfItsOwn) {
    // Field 5 of the stat line is the process group.
    const ProcessResult result = run_shell("echo $$; cut -d' ' -f5 /proc/$$/stat");
    const std::vector<pid_t> ids = pids_in(result.standard_output);
    ASSERT_EQ(ids.size(), 2u) << result.standard_output;
    EXPECT_EQ(ids[1], ids[0]);
    EXPECT_NE(ids[1], ::getpgrp());
}

TEST(RunProcess, AnIgnoredChildExitSignalIsPutBack) {
    // Inherited from a parent, it lets the system reap the child first.
    std::signal(SIGCHLD, SIG_IGN);
    auto refused = run_process(shell("exit 3"));
    reset_child_exit_signal();
    auto waited = run_process(shell("exit 3"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().description(), "NoChildProcess: No child processes (os error 10)");
    ASSERT_TRUE(waited.ok()) << waited.error().description();
    EXPECT_EQ(waited->exit_code, 3);
}

TEST(RunProcess, WhatAnExitedChildLeftBehindHoldsItsStreamsForTheGracePeriodAtMost) {
    // Each script prints the ids of what it leaves running on standard
    // error. A leftover that ends within the grace period has all its
    // output kept; one that holds the streams for good is left behind.
    const struct {
        const char* script;
        const char* output;
    } cases[] = {
        {"printf early; (sleep 0.2; printf late) & echo $! >&2", "earlylate"},
        {"printf early; sleep 600 & echo $! >&2; exit 4", "early"},
        {"printf early; sleep 600 >&2 & echo $! >&2; exit 4", "early"},
    };
    for (const auto& [script, output] : cases) {
        ProcessCommand holding = shell(script);
        holding.grace_period = 1s;
        const Clock::time_point start = Clock::now();
        auto result = run_process(holding);
        const auto took = Clock::now() - start;
        ASSERT_TRUE(result.ok()) << result.error().description();
        kill_all(pids_in(result->standard_error));
        EXPECT_EQ(result->standard_output, output) << script;
        EXPECT_NE(result->exit_code, std::nullopt) << script;
        EXPECT_FALSE(result->timed_out) << script;
        EXPECT_LT(took, 60s) << script;  // not the 600 s of the leftover
    }
}

TEST(RunProcess, AtTheTimeLimitTheWholeGroupIsKilled) {
    const struct {
        const char* script;
        std::chrono::nanoseconds grace;
        bool timed_out;
        std::optional<int> exit_code;
        const char* output;
    } cases[] = {
        // Never ends, nor does what it started.
        {"sleep 600 & echo $! >&2; printf partial; sleep 600", 1s, true, std::nullopt, "partial"},
        // Ends, but what it left behind holds the streams past the limit.
        {"sleep 600 & echo $! >&2; printf gone", 600s, true, std::nullopt, "gone"},
        // Ends in time: the limit changes nothing.
        {"printf quick; exit 5", 1s, false, 5, "quick"},
    };
    for (const auto& [script, grace, timed_out, exit_code, output] : cases) {
        ProcessCommand limited = shell(std::string("echo $$ >&2; ") + script);
        limited.time_limit = 300ms;
        limited.grace_period = grace;
        const Clock::time_point start = Clock::now();
        auto result = run_process(limited);
        const auto took = Clock::now() - start;
        ASSERT_TRUE(result.ok()) << result.error().description();
        const std::vector<pid_t> pids = pids_in(result->standard_error);
        EXPECT_EQ(result->timed_out, timed_out) << script;
        EXPECT_EQ(result->exit_code, exit_code) << script;
        EXPECT_EQ(result->standard_output, output) << script;
        EXPECT_LT(took, 60s) << script;
        for (const pid_t pid : pids) EXPECT_TRUE(ends(pid)) << script << ": " << pid;
        kill_all(pids);
    }
}

TEST(RunProcess, AStreamThatCannotBeKeptFailsTheStartAndEndsTheChild) {
    // The child writes without end: only killing it ends the start.
    const std::pair<const char*, const char*> cases[] = {
        {"yes", "could not keep the standard output of the process: it is larger than 1000 bytes"},
        {"yes >&2", "could not keep the standard error of the process: it is larger than 1000 bytes"},
    };
    for (const auto& [script, message] : cases) {
        ProcessCommand flood = shell(script);
        flood.output_limit = 1000;
        auto result = run_process(flood);
        ASSERT_FALSE(result.ok()) << script;
        EXPECT_EQ(result.error().description(), message);
    }
}

TEST(StopRunningProcesses, KillsEveryRunningGroupAndRefusesLaterStarts) {
    // It ends every start for good, so it runs in a process of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string marker = ::testing::TempDir() + "golden_stop_" + std::to_string(::getpid());
    std::filesystem::remove(marker);
    EXPECT_EXIT(
        {
            std::optional<Expected<ProcessResult>> stopped;
            std::thread start([&] {
                stopped.emplace(run_process(
                    shell("sleep 600 & echo $! >&2; echo $$ >&2; touch '" + marker + "'; wait")));
            });
            while (!std::filesystem::exists(marker)) std::this_thread::sleep_for(10ms);
            stop_running_processes();
            start.join();
            auto refused = run_process(shell("true"));
            bool ended = stopped->ok() && !(*stopped)->exit_code && (*stopped)->stopped;
            for (const pid_t pid : pids_in((*stopped)->standard_error)) ended = ended && ends(pid);
            // A refused start is no error of the start: it says the run stopped.
            const bool refusal = refused.ok() && refused->stopped && !refused->exit_code;
            std::_Exit(ended && refusal ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    std::filesystem::remove(marker);
}


TEST(RunProcess, WhatLeftItsGroupIsStillKilledAtTheTimeLimit) {
    // setsid puts the sleeper in a session and group of its own, out of
    // reach of the group's kill; a subshell between hides it one level down.
    const char* scripts[] = {
        "setsid sleep 600 & echo $! >&2; sleep 600",
        "(setsid sleep 600 & echo $! >&2; sleep 600) & wait",
    };
    for (const char* script : scripts) {
        ProcessCommand limited = shell(script);
        limited.time_limit = 500ms;
        auto result = run_process(limited);
        ASSERT_TRUE(result.ok()) << result.error().description();
        EXPECT_TRUE(result->timed_out) << script;
        const std::vector<pid_t> pids = pids_in(result->standard_error);
        ASSERT_EQ(pids.size(), 1u) << script;
        EXPECT_TRUE(ends(pids[0])) << script;
        kill_all(pids);
    }
}

TEST(StopRunningProcesses, KillsWhatLeftItsGroupAndMarksTheStartsItStopped) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string marker = ::testing::TempDir() + "golden_escape_" + std::to_string(::getpid());
    std::filesystem::remove(marker);
    EXPECT_EXIT(
        {
            // One start ends by itself before the stop, one is stopped.
            auto before = run_process(shell("exit 2"));
            std::optional<Expected<ProcessResult>> stopped;
            std::thread start([&] {
                stopped.emplace(run_process(shell("setsid sleep 600 & echo $! >&2; touch '" +
                                                  marker + "'; sleep 600")));
            });
            while (!std::filesystem::exists(marker)) std::this_thread::sleep_for(10ms);
            stop_running_processes();
            start.join();
            int failures = 0;
            if (!before.ok() || before->stopped || before->exit_code != 2) failures |= 1;
            if (!stopped->ok() || !(*stopped)->stopped || (*stopped)->exit_code) failures |= 2;
            const std::vector<pid_t> escaped = pids_in((*stopped)->standard_error);
            if (escaped.size() != 1 || !ends(escaped[0])) failures |= 4;
            kill_all(escaped);
            std::_Exit(failures);
        },
        ::testing::ExitedWithCode(0), "");
    std::filesystem::remove(marker);
}

TEST(RunProcess, TheChildDiesWithTheRunnerKilledOutright) {
    // A runner in a process of its own starts a tool that would sleep on,
    // and is killed with SIGKILL, which no clean-up survives.
    const std::string marker = ::testing::TempDir() + "golden_orphan_" + std::to_string(::getpid());
    std::filesystem::remove(marker);
    const pid_t runner = ::fork();
    ASSERT_GE(runner, 0);
    if (runner == 0) {
        (void)run_process(shell("echo $$ > '" + marker + ".tmp'; mv '" + marker + ".tmp' '" + marker +
                                "'; exec sleep 600"));
        std::_Exit(0);
    }
    while (!std::filesystem::exists(marker)) std::this_thread::sleep_for(10ms);
    pid_t tool = 0;
    std::ifstream(marker) >> tool;
    ASSERT_GT(tool, 0);
    ::kill(runner, SIGKILL);
    int status = 0;
    ::waitpid(runner, &status, 0);
    EXPECT_TRUE(ends(tool));
    ::kill(tool, SIGKILL);
    std::filesystem::remove(marker);
}

TEST(RunProcess, CapturedOutputHasARunWideBudget) {
    // Both streams of a start count against one budget, given back when
    // the start ends.
    const std::size_t before = process_detail::set_output_budget(1000);
    auto both = run_process(shell("head -c 600 /dev/zero; sleep 0.1; head -c 600 /dev/zero >&2"));
    auto after = run_process(shell("head -c 900 /dev/zero"));
    process_detail::set_output_budget(before);
    ASSERT_FALSE(both.ok());
    EXPECT_EQ(both.error().description(),
              "could not keep the standard error of the process: the run-wide budget of 1000 bytes "
              "for all captured output is reached");
    ASSERT_TRUE(after.ok()) << after.error().description();
    EXPECT_EQ(after->standard_output.size(), 900u);
}

}  // namespace
}  // namespace runner
