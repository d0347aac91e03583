#include "runner/platform/process.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <pthread.h>

namespace runner {
namespace {

ProcessResult run_shell(const std::string& script,
                        std::vector<std::pair<std::string, std::string>> environment = {}) {
    ProcessCommand command{"/bin/sh", false, {"-c", script}, std::move(environment)};
    auto result = run_process(command);
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().description());
    return result.ok() ? std::move(*result) : ProcessResult{};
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
    ASSERT_EQ(::setenv("GOLDEN_PROCESS_KEPT", "kept", 1), 0);
    ASSERT_EQ(::setenv("GOLDEN_PROCESS_REPLACED", "old", 1), 0);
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

    auto result = run_process({"grep", true, {"-E", "^Sig(Ign|Blk):", "/proc/self/status"}, {}});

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
    ProcessCommand searched{"sh", true, {"-c", "echo found"}, {}};
    auto found = run_process(searched);
    ASSERT_TRUE(found.ok()) << found.error().description();
    EXPECT_EQ(found->standard_output, "found\n");

    // Without the search a bare name is a path in the working directory.
    ProcessCommand direct{"sh", false, {"-c", "echo found"}, {}};
    auto missing = run_process(direct);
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
        auto result = run_process({program, false, {}, {}});
        ASSERT_FALSE(result.ok()) << program;
        EXPECT_EQ(result.error().description(), message);
    }
}

TEST(RunProcess, EachReaderRunsTheStartHookFirst) {
    std::atomic<int> started{0};
    auto result = run_process({"/bin/sh", false, {"-c", "true"}, {}}, [&] { ++started; });
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(started.load(), 2);
}

}  // namespace
}  // namespace runner
