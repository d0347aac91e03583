#include "runner/platform/process.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "runner/platform/child_process.hpp"
#include "runner/platform/testing/environment.hpp"
#include "runner/platform/testing/platform.hpp"
#include "runner/platform/testing/process_child.hpp"
#include "runner/platform/testing/process_command.hpp"
#include "runner/platform/testing/temp_tree.hpp"
#include "runner/platform/testing/test_folder.hpp"
#include "runner/platform/thread.hpp"

namespace runner {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

using testing::child;
using testing::command;
using testing::ProcessId;

// A POSIX shell script, for the tests that only POSIX runs: they skip on
// Windows before they start it.
ProcessCommand shell(const std::string& script) { return command("/bin/sh", false, {"-c", script}); }

ProcessResult run_child(std::vector<std::string> mode_and_arguments,
                        std::vector<std::pair<std::string, std::string>> environment = {}) {
    auto result = run_process(child(std::move(mode_and_arguments), std::move(environment)));
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().description());
    return result.ok() ? std::move(*result) : ProcessResult{};
}

ProcessResult run_shell(const std::string& script) {
    auto result = run_process(shell(script));
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().description());
    return result.ok() ? std::move(*result) : ProcessResult{};
}

TEST(RunProcess, CollectsExitCodeAndBothStreams) {
    const ProcessResult streams = run_child({"streams", "out\r\n", "err\n", "3"});
    EXPECT_EQ(streams.exit_code, 3);
    EXPECT_EQ(streams.standard_output, "out\r\n");
    EXPECT_EQ(streams.standard_error, "err\n");

    // Windows knows no death by signal: every end has a code, all 32 bits
    // of it, and one that was an NTSTATUS, such as an access violation,
    // reads as a negative number. POSIX passes the low eight bits on, and
    // its shell takes no code that large.
    const struct {
        const char* code;
        int windows;
        std::optional<int> posix;
    } codes[] = {{"3", 3, 3}, {"255", 255, 255}, {"256", 256, 0}, {"3221225477", -1073741819, std::nullopt}};
    for (const auto& [code, windows, posix] : codes) {
        const std::optional<int> expected = testing::windows ? windows : posix;
        if (expected) {
            EXPECT_EQ(run_child({"exit", code}).exit_code, *expected) << code;
        }
    }
}

TEST(RunProcess, AProcessKilledByASignalHasNoExitCode) {
    if (testing::windows)
        GTEST_SKIP() << "Windows has no signals: every process ends with a code, as "
                        "CollectsExitCodeAndBothStreams shows";
    const ProcessResult result = run_shell("printf partial; kill -KILL $$");
    EXPECT_EQ(result.exit_code, std::nullopt);
    EXPECT_EQ(result.standard_output, "partial");
}

TEST(RunProcess, ArgumentsArriveAsTheyWere) {
    const std::vector<std::string> arguments = {
        "plain", "", "two words", "tab\there", "\"quoted\"", "a\\b", "trailing\\", "\\\\\"",
        "both \\\" kinds\\\\", "new\nline", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "'single'|&<>^%"};
    std::vector<std::string> mode = {"args"};
    mode.insert(mode.end(), arguments.begin(), arguments.end());
    std::string expected;
    for (const std::string& argument : arguments) expected += argument + '\0';
    EXPECT_EQ(run_child(mode).standard_output, expected);
}

TEST(RunProcess, StandardInputIsAtItsEnd) {
    // The child would wait forever on an input that is never closed.
    EXPECT_EQ(run_child({"stdin"}).standard_output, "read 0\n");
    EXPECT_EQ(run_child({"cat", "done\n"}).standard_output, "done\n");
}

TEST(RunProcess, StandardInputIsWrittenThenClosedWhateverTheChildDoesWithIt) {
    // Beyond a pipe buffer, so that the writer must wait for the reader.
    // SIGPIPE is left as it is (no test before this one sets it): a child
    // that closes its input unread must neither end this process nor block
    // or fail the start.
    const std::string large(1 << 20, 'q');
    const struct {
        std::vector<std::string> mode;
        std::string input;
        std::string output;
        int exit_code;
    } cases[] = {
        {{"cat", "done\n"}, "hello\n", "hello\ndone\n", 0},
        {{"cat"}, "line one\nline two\n", "line one\nline two\n", 0},
        {{"stdin"}, large, "read 1048576\n", 0},
        // Reads nothing and ends: the writer must not wait for it.
        {{"streams", "ignored\n", ""}, large, "ignored\n", 0},
        {{"exit", "3"}, large, "", 3},
        // Closes its input at once and goes on.
        {{"close-input"}, large, "closed\n", 0},
        // Reads a little and stops reading.
        {{"head", "3"}, large, "qqq\n", 0},
    };
    for (const auto& [mode, input, output, exit_code] : cases) {
        ProcessCommand fed = child(mode);
        fed.standard_input = input;
        auto result = run_process(fed);
        ASSERT_TRUE(result.ok()) << mode[0] << ": " << result.error().description();
        EXPECT_EQ(result->standard_output, output) << mode[0];
        EXPECT_EQ(result->exit_code, exit_code) << mode[0];
    }
}

TEST(RunProcess, AChildThatNeverReadsItsInputIsStillStoppedAtTheTimeLimit) {
    testing::ignore_broken_pipes();  // as the runner does
    ProcessCommand stuck = child({"sleep", "600000"});
    stuck.standard_input = std::string(1 << 20, 'q');
    stuck.time_limit = testing::time_limit;
    auto result = run_process(stuck);
    ASSERT_TRUE(result.ok()) << result.error().description();
    EXPECT_TRUE(result->timed_out);
}

TEST(RunProcess, MegabytesOnBothStreamsDoNotBlock) {
    // Far beyond any pipe buffer, written to one stream and then the other:
    // a reader that waited for the first stream's end would deadlock.
    const ProcessResult result = run_child({"bulk", "4000000"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.standard_output.size(), 4000000u);
    EXPECT_EQ(result.standard_error.size(), 4000010u);
}

TEST(RunProcess, AddedVariablesReplaceInheritedOnesAndTheRestIsKept) {
    const testing::ScopedEnv kept("GOLDEN_PROCESS_KEPT", "kept");
    const testing::ScopedEnv replaced("GOLDEN_PROCESS_REPLACED", "old");
    const ProcessResult result =
        run_child({"env", "GOLDEN_PROCESS_KEPT", "GOLDEN_PROCESS_REPLACED", "GOLDEN_NEW", "GOLDEN_EMPTY"},
                  {{"GOLDEN_PROCESS_REPLACED", "new"}, {"GOLDEN_NEW", "a b=c \xc3\xa9"}, {"GOLDEN_EMPTY", ""}});
    EXPECT_EQ(result.standard_output,
              "GOLDEN_PROCESS_KEPT=kept\n"
              "GOLDEN_PROCESS_REPLACED=new\n"
              "GOLDEN_NEW=a b=c \xc3\xa9\n"
              "GOLDEN_EMPTY=\n"
              "GOLDEN_PROCESS_KEPT entries 1\n"
              "GOLDEN_PROCESS_REPLACED entries 1\n"
              "GOLDEN_NEW entries 1\n"
              "GOLDEN_EMPTY entries 1\n");
}

TEST(RunProcess, AddedVariablesReplaceInheritedOnesWhateverTheirCase) {
    // Windows names variables without regard to case: a name in other
    // letters replaces the inherited one. On POSIX it is another variable,
    // and both reach the child.
    const testing::ScopedEnv replaced("GOLDEN_PROCESS_REPLACED", "old");
    const ProcessResult result =
        run_child({"env", "GOLDEN_PROCESS_REPLACED", "golden_process_replaced"},
                  {{"golden_process_replaced", "new"}});
    EXPECT_EQ(result.standard_output,
              std::string("GOLDEN_PROCESS_REPLACED=") + (testing::windows ? "new" : "old") +
                  "\n"
                  "golden_process_replaced=new\n"
                  "GOLDEN_PROCESS_REPLACED entries 1\n"
                  "golden_process_replaced entries 1\n");
}

TEST(RunProcess, TheChildGetsOnlyItsThreeStreams) {
    if (testing::windows)
        GTEST_SKIP() << "Windows lists no handles of a process for it to read; "
                        "TheChildInheritsOnlyItsThreeStreams checks one handle there";
    // Neither the pipe ends of this start or of any other, nor what this
    // process inherited, reaches the child: it sees 0, 1 and 2 only.
    const ProcessResult result = run_shell("ls /proc/$$/fd");
    EXPECT_EQ(result.standard_output, "0\n1\n2\n");
}

TEST(RunProcess, TheChildInheritsOnlyItsThreeStreams) {
    // An open file this process would pass on, as a start on another thread
    // holds for a moment, must not reach the child.
    const testing::InheritableFile file;
    ASSERT_TRUE(file.valid());
    EXPECT_EQ(run_child({"handle", file.value(), file.name()}).standard_output, "closed\n");

    // The check itself sees a file that is passed on.
    const std::optional<std::string> seen = testing::output_of_plain_start({"handle", file.value(), file.name()});
    ASSERT_TRUE(seen);
    EXPECT_EQ(*seen, "open\n");
}

TEST(RunProcess, TheChildStartsWithDefaultSignalsAndAnEmptyMask) {
    if (testing::windows) GTEST_SKIP() << "Windows has no signal actions or masks for a child to inherit";
    testing::UnusualSignals unusual;
    ASSERT_TRUE(unusual.set());
    auto result = run_process(command("grep", true, {"-E", "^Sig(Ign|Blk):", "/proc/self/status"}));
    ASSERT_TRUE(result.ok());
    unsigned long long blocked_mask = ~0ull;
    unsigned long long ignored_mask = ~0ull;
    ASSERT_EQ(std::sscanf(result->standard_output.c_str(), "SigBlk:\t%llx\nSigIgn:\t%llx", &blocked_mask,
                          &ignored_mask),
              2)
        << result->standard_output;
    EXPECT_EQ(blocked_mask, 0u);
    // The C library keeps its two internal signals (32 and 33) away from the
    // child on its own; every signal a program may use comes back to default.
    EXPECT_EQ(ignored_mask & ~0x180000000ull, 0u) << std::hex << ignored_mask;
}

TEST(RunProcess, ConcurrentStartsEachGetTheirOwnStreams) {
    constexpr int starts = 8;
    std::vector<ProcessResult> results(starts);
    std::vector<std::thread> threads;
    for (int i = 0; i < starts; ++i) {
        threads.emplace_back([&results, i] {
            results[i] = run_child({"streams", "out " + std::to_string(i), "err " + std::to_string(i)});
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int i = 0; i < starts; ++i) {
        EXPECT_EQ(results[i].standard_output, "out " + std::to_string(i));
        EXPECT_EQ(results[i].standard_error, "err " + std::to_string(i));
    }
}

TEST(RunProcess, ABareNameIsSearchedOnlyWhenAsked) {
    const testing::SystemProgram program = testing::system_program();
    auto found = run_process(command(program.name, true, program.arguments));
    ASSERT_TRUE(found.ok()) << found.error().description();
    EXPECT_EQ(found->exit_code, program.exit_code);
    EXPECT_EQ(found->standard_output, program.output);

    // Without the search a bare name is a path in the working folder.
    auto missing = run_process(command(program.name, false, program.arguments));
    ASSERT_FALSE(missing.ok());
    const std::string& text = missing.error().description();
    EXPECT_TRUE(text.starts_with("NotFound: ")) << text;
    EXPECT_TRUE(text.ends_with(" (os error 2), path: " + program.name)) << text;
    if (const auto words = testing::system_words("No such file or directory")) {
        EXPECT_EQ(text, "NotFound: " + *words + " (os error 2), path: " + program.name);
    }
}

TEST(RunProcess, ABareNameIsFoundOnPathBeforeTheSystemFolders) {
    if (!testing::windows)
        GTEST_SKIP() << "POSIX searches PATH alone, with no system folders ahead of it and no PATHEXT";
    // A "cmd" of our own in the second folder of PATH: the system's search
    // would take the one in the system folder, as it takes WSL's bash.exe.
    // The first folder has only what must be passed over: a batch file
    // (PATHEXT lists it first) and a folder of the program's name.
    const testing::TestFolder root("golden_path_search_");
    const fs::path first = root.path() / "first";
    const fs::path second = root.path() / "second folder";
    fs::create_directories(first / "cmd.exe");
    fs::create_directories(second);
    std::ofstream(first / "cmd.bat") << "@exit 3\r\n";
    ASSERT_TRUE(fs::is_regular_file(first / "cmd.bat"));
    ASSERT_TRUE(testing::plant_child(second / "cmd"));

    // A PATHEXT that names no program suffix at all still finds the .exe.
    for (const char* suffixes : {".BAT;.EXE", ".BAT", ".PS1;.bat"}) {
        const testing::ScopedEnv path(
            "PATH", testing::path_text(first) + ";\"" + testing::path_text(second) + "\";");
        const testing::ScopedEnv pathext("PATHEXT", suffixes);
        auto ours = run_process(command("cmd", true, {"exit", "5"}));
        ASSERT_TRUE(ours.ok()) << suffixes << ": " << ours.error().description();
        EXPECT_EQ(ours->exit_code, 5) << suffixes;
    }
}

TEST(RunProcess, ABareNameIsNeverTakenFromTheWorkingFolder) {
    // A program of a name found nowhere else, in the working folder: the
    // Windows system's own search would start it.
    const testing::TestFolder folder("golden_working_folder_");
    ASSERT_TRUE(testing::plant_child(folder.path() / "golden_planted"));
    const fs::path previous = fs::current_path();
    fs::current_path(folder.path());
    for (const char* suffixes : {".COM;.EXE", ".BAT"}) {
        const testing::ScopedEnv pathext("PATHEXT", suffixes);
        auto started = run_process(command("golden_planted", true, {"exit", "5"}));
        EXPECT_FALSE(started.ok()) << suffixes << ": the working folder's program ran";
        if (!started.ok()) {
            EXPECT_EQ(started.error().description().substr(0, 10), "NotFound: ")
                << started.error().description();
        }
    }
    fs::current_path(previous);
}

TEST(RunProcess, AProgramThatCannotStartIsAnErrorWithKindCodeAndMessage) {
    const testing::TestFolder folder("golden_cannot_start_");
    const std::string unstartable = testing::path_text(testing::make_unstartable(folder.path()));
    const std::string missing = testing::windows ? "C:\\nonexistent\\murl.exe" : "/nonexistent/murl";
    const struct {
        std::string program;
        std::string kind;
        int code;
        std::optional<std::string> words;
    } cases[] = {
        {missing, "NotFound", testing::missing_folder_error, testing::system_words("No such file or directory")},
        {"", "NotFound", 2, testing::system_words("No such file or directory")},
        {unstartable, testing::unstartable_kind, testing::unstartable_error,
         testing::system_words("Permission denied")},
    };
    for (const auto& [program, kind, code, words] : cases) {
        auto result = run_process(command(program, false, {}));
        ASSERT_FALSE(result.ok()) << program;
        const std::string& text = result.error().description();
        const std::string ending =
            " (os error " + std::to_string(code) + ")" + (program.empty() ? "" : ", path: " + program);
        EXPECT_TRUE(text.starts_with(kind + ": ")) << text;
        EXPECT_TRUE(text.ends_with(ending)) << text;
        if (words) {
            EXPECT_EQ(text, kind + ": " + *words + ending);
        }
    }
}

std::atomic<int> hooked_starts{0};

TEST(RunProcess, AStartRunsOnTheCallingThreadAlone) {
    // Input, both streams and the exit are all waited for by the starting
    // thread: a start costs no thread, even one feeding input far beyond a
    // pipe's buffer and reading floods on both streams.
    set_thread_start_hook([]() -> std::function<void()> {
        ++hooked_starts;
        return {};
    });
    ProcessCommand busy = child({"cat", "", "300000"});
    busy.standard_input = std::string(1 << 20, 'q');
    auto result = run_process(busy);
    set_thread_start_hook(nullptr);
    ASSERT_TRUE(result.ok()) << result.error().description();
    EXPECT_EQ(result->standard_output, busy.standard_input);
    EXPECT_EQ(result->standard_error.size(), 300000u);
    EXPECT_EQ(hooked_starts.load(), 0);
}

TEST(RunProcess, TheChildLeadsAGroupOfItsOwn) {
    const std::optional<ProcessId> own_group = testing::own_process_group();
    if (!own_group) GTEST_SKIP() << "Windows has no process groups: a Job object holds the child instead";
    // Field 5 of the stat line is the process group.
    const ProcessResult result = run_shell("echo $$; cut -d' ' -f5 /proc/$$/stat");
    const std::vector<ProcessId> ids = testing::ids_in(result.standard_output);
    ASSERT_EQ(ids.size(), 2u) << result.standard_output;
    EXPECT_EQ(ids[1], ids[0]);
    EXPECT_NE(ids[1], *own_group);
}

// The state letter of a process in /proc ('Z' for a zombie), or nothing
// when the system knows no such process.
std::optional<char> process_state(ProcessId id) {
    std::ifstream stat("/proc/" + std::to_string(id) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return std::nullopt;
    const std::size_t after_name = text.rfind(')');
    if (after_name == std::string::npos || text.size() <= after_name + 2) return std::nullopt;
    return text[after_name + 2];
}

TEST(RunProcess, WhatAToolLeftRunningIsStoppedAndReapedWhenItEnds) {
    // Each script prints the ids of what it leaves running: a child in its
    // group, a daemon that left every group (its parent gone, adopted by
    // the runner), and a tree below a child. None of them outlives the
    // start, and none is left a zombie.
    if (testing::windows) GTEST_SKIP() << "the shell of these trees is POSIX's";
    const struct {
        const char* script;
        std::size_t count;
    } cases[] = {
        {"sleep 600 </dev/null >/dev/null 2>&1 & echo $!", 1},
        {"setsid sh -c 'sleep 600 </dev/null >/dev/null 2>&1 & echo $!'", 1},
        {R"(sh -c 'sleep 600 >/dev/null 2>&1 & echo $!; sleep 600 >/dev/null 2>&1 & echo $!;)"
         R"( exec >/dev/null 2>&1; wait' </dev/null & echo $!;)"
         R"( setsid sh -c 'sh -c "sleep 600 </dev/null >/dev/null 2>&1 & echo \$!" & wait' </dev/null)",
         4},
        {"true", 0},
    };
    for (const auto& [script, count] : cases) {
        SCOPED_TRACE(script);
        auto result = run_process(shell(script));
        ASSERT_TRUE(result.ok()) << result.error().description();
        std::vector<ProcessId> ids = testing::ids_in(result->standard_output + result->standard_error);
        EXPECT_EQ(result->left_running, count);
        EXPECT_EQ(ids.size(), count);
        for (const ProcessId id : ids) EXPECT_EQ(process_state(id), std::nullopt) << id << " outlived its start";
        testing::end_all(ids);
    }
}

TEST(RunProcess, AnIgnoredChildExitSignalIsPutBack) {
    // Inherited from a parent, it lets the system reap the child first.
    if (!testing::ignore_child_exit_signal())
        GTEST_SKIP() << "Windows has no child-exit signal: a process is waited for through its handle";
    auto refused = run_process(child({"exit", "3"}));
    reset_child_exit_signal();
    auto waited = run_process(child({"exit", "3"}));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().description(), "NoChildProcess: No child processes (os error 10)");
    ASSERT_TRUE(waited.ok()) << waited.error().description();
    EXPECT_EQ(waited->exit_code, 3);
}

TEST(RunProcess, WhatAnExitedChildLeftBehindHoldsItsStreamsForTheGracePeriodAtMost) {
    // Each child prints the id of what it leaves running on standard error.
    // A leftover that ends within the grace period has all its output kept;
    // one that holds the streams for good is left behind.
    const struct {
        std::vector<std::string> mode;
        std::chrono::nanoseconds grace;
        const char* output;
    } cases[] = {
        // Room for a start under Wine before the leftover's 200 ms begin.
        {{"linger", "200", "late"}, 5s, "earlylate"},
        {{"linger", "200"}, 1s, "early"},
        {{"linger", "600000"}, 1s, "early"},
        // Holds standard error alone.
        {{"linger-error", "600000"}, 1s, "early"},
    };
    for (const auto& [mode, grace, output] : cases) {
        ProcessCommand holding = child(mode);
        holding.grace_period = grace;
        const Clock::time_point start = Clock::now();
        auto result = run_process(holding);
        const auto took = Clock::now() - start;
        ASSERT_TRUE(result.ok()) << result.error().description();
        testing::end_all(testing::ids_in(result->standard_error));
        const std::string row = mode[0] + " " + mode[1];
        EXPECT_EQ(result->standard_output, output) << row;
        EXPECT_EQ(result->exit_code, 4) << row;
        EXPECT_FALSE(result->timed_out) << row;
        EXPECT_LT(took, 60s) << row;  // not the 600 s of the leftover
    }
}

TEST(RunProcess, AtTheTimeLimitTheWholeGroupIsKilled) {
    // The group, on Windows the Job object: each child prints the ids of
    // what must be gone afterwards on standard error.
    const struct {
        std::vector<std::string> mode;
        std::chrono::nanoseconds grace;
        bool timed_out;
        std::optional<int> exit_code;
        const char* output;
    } cases[] = {
        // Never ends, nor does what it started.
        {{"hang"}, 1s, true, std::nullopt, "partial"},
        // Ends, but what it left behind holds the streams past the limit.
        {{"linger", "600000"}, 600s, true, std::nullopt, "early"},
        // Ends in time: the limit changes nothing.
        {{"streams", "quick", "", "5"}, 1s, false, 5, "quick"},
    };
    for (const auto& [mode, grace, timed_out, exit_code, output] : cases) {
        ProcessCommand limited = child(mode);
        limited.time_limit = testing::time_limit;
        limited.grace_period = grace;
        const Clock::time_point start = Clock::now();
        auto result = run_process(limited);
        const auto took = Clock::now() - start;
        ASSERT_TRUE(result.ok()) << result.error().description();
        const std::vector<ProcessId> ids = testing::ids_in(result->standard_error);
        EXPECT_EQ(result->timed_out, timed_out) << mode[0];
        EXPECT_EQ(result->exit_code, exit_code) << mode[0];
        EXPECT_EQ(result->standard_output, output) << mode[0];
        EXPECT_LT(took, 60s) << mode[0];
        for (const ProcessId id : ids) EXPECT_TRUE(testing::ends(id)) << mode[0] << ": " << id;
        testing::end_all(ids);
    }
}

TEST(RunProcess, AStreamThatCannotBeKeptFailsTheStartAndEndsTheChild) {
    // The child writes without end: only killing it ends the start.
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"flood"}, "could not keep the standard output of the process: it is larger than 1000 bytes"},
        {{"flood", "error"}, "could not keep the standard error of the process: it is larger than 1000 bytes"},
    };
    for (const auto& [mode, message] : cases) {
        ProcessCommand flood = child(mode);
        flood.output_limit = 1000;
        auto result = run_process(flood);
        ASSERT_FALSE(result.ok()) << mode.back();
        EXPECT_EQ(result.error().description(), message);
    }
}

TEST(RunProcess, WhatLeftItsGroupIsStillKilledAtTheTimeLimit) {
    if (testing::windows)
        GTEST_SKIP() << "nothing leaves a Job object the way setsid leaves a process group";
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
        const std::vector<ProcessId> ids = testing::ids_in(result->standard_error);
        ASSERT_EQ(ids.size(), 1u) << script;
        EXPECT_TRUE(testing::ends(ids[0])) << script;
        testing::end_all(ids);
    }
}

TEST(RunProcess, TheToolAndItsTreeDieWithTheRunnerKilledOutright) {
    // A runner in a process of its own starts a tool that would sleep on
    // with a child in its group, one that left it, and a daemon (left its
    // group, its parent gone) that carries the start's variable, and is
    // killed outright, which no clean-up in the runner survives.
    if (testing::windows) GTEST_SKIP() << "needs fork, to make a runner of its own that the test can kill";
    const std::string marker = ::testing::TempDir() + "golden_orphan_" + std::to_string(testing::own_id());
    std::filesystem::remove(marker);
    const std::optional<ProcessId> runner = testing::fork_running([&] {
        ProcessCommand tool = shell(
            "{ echo $$; sleep 600 </dev/null >/dev/null 2>&1 & echo $!; "
            "setsid sleep 600 </dev/null >/dev/null 2>&1 & echo $!; "
            "setsid sh -c 'sleep 600 </dev/null >/dev/null 2>&1 & echo $!' </dev/null; } > '" +
            marker + ".tmp'; mv '" + marker + ".tmp' '" + marker + "'; exec sleep 600");
        tool.environment = {{"GOLDEN_TREE_OF", marker}};
        (void)run_process(tool);
    });
    ASSERT_TRUE(runner);
    while (!std::filesystem::exists(marker)) std::this_thread::sleep_for(10ms);
    std::ifstream read(marker);
    const std::vector<ProcessId> tree = testing::ids_in(std::string(std::istreambuf_iterator<char>(read), {}));
    ASSERT_EQ(tree.size(), 4u);
    testing::kill_outright(*runner);
    for (const ProcessId id : tree) EXPECT_TRUE(testing::ends(id)) << id << " outlived the runner";
    testing::end_all(tree);
    std::filesystem::remove(marker);
}

TEST(RunProcess, CapturedOutputHasARunWideBudget) {
    // Both streams of a start count against one budget, given back when
    // the start ends.
    const std::size_t before = process_detail::set_output_budget(1000);
    auto both = run_process(child({"bytes", "600", "100", "600"}));
    auto after = run_process(child({"bytes", "900", "0", "0"}));
    process_detail::set_output_budget(before);
    ASSERT_FALSE(both.ok());
    EXPECT_EQ(both.error().description(),
              "could not keep the standard error of the process: the run-wide budget of 1000 bytes "
              "for all captured output is reached");
    ASSERT_TRUE(after.ok()) << after.error().description();
    EXPECT_EQ(after->standard_output.size(), 900u);
}

TEST(RunProcess, AResultHoldsItsShareOfTheBudgetUntilItIsDestroyed) {
    // What a case still holds of a tool's output is memory all the same: a
    // later start may not take it again.
    const std::size_t before = process_detail::set_output_budget(1000);
    std::optional<Expected<ProcessResult>> held = run_process(child({"bytes", "600", "0", "0"}));
    auto refused = run_process(child({"bytes", "600", "0", "0"}));
    ASSERT_TRUE(held->ok()) << held->error().description();
    EXPECT_EQ((*held)->output_charge.bytes(), 600u);
    // Moved, the charge goes along; destroyed, it is given back.
    ProcessResult moved = std::move(**held);
    EXPECT_EQ(moved.output_charge.bytes(), 600u);
    held.reset();
    EXPECT_FALSE(refused.ok());
    moved = ProcessResult{};
    auto after = run_process(child({"bytes", "600", "0", "0"}));
    process_detail::set_output_budget(before);
    ASSERT_TRUE(after.ok()) << after.error().description();
    EXPECT_EQ(after->standard_output.size(), 600u);
}

TEST(RunProcess, AFloodIsKeptWholeAcrossItsPieces) {
    // Past the first piece the bytes go into pieces of their own; what the
    // result holds is every byte in order.
    const std::size_t size = 3 * process_detail::StreamSink::piece + 12345;
    auto flood = run_process(child({"bytes", std::to_string(size), "0", "0"}));
    ASSERT_TRUE(flood.ok()) << flood.error().description();
    EXPECT_EQ(flood->standard_output.size(), size);
    EXPECT_EQ(flood->standard_output.capacity(), size);
    EXPECT_EQ(flood->output_charge.bytes(), size);
}

TEST(StopRunningProcesses, KillsEveryRunningGroupAndRefusesLaterStarts) {
    // It ends every start for good, so it runs in a process of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Named after the test, not the process: the death test runs again in
    // a process of its own, which must find the same marker, and the folder
    // goes with the test.
    const testing::TestFolder folder("stop");
    const std::string marker = (folder.path() / "marker").string();
    EXPECT_EXIT(
        {
            std::optional<Expected<ProcessResult>> stopped;
            std::thread start([&] { stopped.emplace(run_process(child({"hang", marker}))); });
            while (!std::filesystem::exists(marker)) std::this_thread::sleep_for(10ms);
            stop_running_processes();
            start.join();
            auto refused = run_process(child({"exit", "0"}));
            bool ended = stopped->ok() && !(*stopped)->exit_code && (*stopped)->stopped;
            for (const ProcessId id : testing::ids_in((*stopped)->standard_error))
                ended = ended && testing::ends(id);
            // A refused start is no error of the start: it says the run stopped.
            const bool refusal = refused.ok() && refused->stopped && !refused->exit_code;
            std::_Exit(ended && refusal ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(StopRunningProcesses, KillsWhatLeftItsGroupAndMarksTheStartsItStopped) {
    if (testing::windows)
        GTEST_SKIP() << "nothing leaves a Job object the way setsid leaves a process group";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const testing::TestFolder folder("escape");
    const std::string marker = (folder.path() / "marker").string();
    EXPECT_EXIT(
        {
            // One start ends by itself before the stop, one is stopped.
            auto before = run_process(child({"exit", "2"}));
            std::optional<Expected<ProcessResult>> stopped;
            std::thread start([&] {
                stopped.emplace(run_process(
                    shell("setsid sleep 600 & echo $! >&2; touch '" + marker + "'; sleep 600")));
            });
            while (!std::filesystem::exists(marker)) std::this_thread::sleep_for(10ms);
            stop_running_processes();
            start.join();
            int failures = 0;
            if (!before.ok() || before->stopped || before->exit_code != 2) failures |= 1;
            if (!stopped->ok() || !(*stopped)->stopped || (*stopped)->exit_code) failures |= 2;
            const std::vector<ProcessId> escaped = testing::ids_in((*stopped)->standard_error);
            if (escaped.size() != 1 || !testing::ends(escaped[0])) failures |= 4;
            testing::end_all(escaped);
            std::_Exit(failures);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ExecutableSuffix, IsExeOnWindowsAndNothingElsewhere) {
    EXPECT_EQ(executable_suffix(), testing::windows ? ".exe" : "");
}

}  // namespace
}  // namespace runner
