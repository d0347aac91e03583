/*
 * Checks how tools are started on POSIX systems, using small shell scripts as the tool. The first
 * tests build environments, commands and script texts and compare them without starting anything.
 * The ToolRuns fixture writes executable scripts into its own folder; most of its tests point
 * MURL_BINARY at such a path and start it through run_tool or start_tool. What a script prints on
 * its two streams, and how it ends, shows what the start handed over. The time limit is covered
 * twice, as plain parsing and formatting and as a real stop.
 */
#include "suite/tool.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "runner/platform/testing/environment.hpp"
#include "runner/platform/testing/test_folder.hpp"
#include "suite/raised.hpp"
#include "suite/project_paths.hpp"

namespace golden {
namespace {

namespace fs = std::filesystem;
using runner::testing::ScopedEnv;

// A map makes the comparison independent of the vector's order; if a name came twice, only its
// first value would be kept.
std::map<std::string, std::string> as_map(const Environment& environment) {
    return {environment.begin(), environment.end()};
}

TEST(SandboxEnvironment, NamesTheHomeAndTheToolInSlashForm) {
    const auto environment =
        as_map(sandbox_environment("/tmp/.tmpAbC123", "C:\\tools\\murl.exe"));
    const std::map<std::string, std::string> expected = {
        {"HOME", "/tmp/.tmpAbC123"},
        {"USERPROFILE", "/tmp/.tmpAbC123"},
        {"VESK_HOME", "/tmp/.tmpAbC123/.vesk"},
        {"MURL", "C:/tools/murl.exe"},
        {"LIVE", "C:/tools/murl.exe live"},
    };
    EXPECT_EQ(environment, expected);
}

TEST(ToolCommands, MurlBinarySteersDirectStartsOnly) {
    const ScopedEnv murl("MURL_BINARY", "C:\\other\\murl.exe");
    const ToolCommand direct = tool_command("/h");
    // The program keeps the text of MURL_BINARY as given, backslashes included; only the MURL
    // value handed to the tool is turned into slash form.
    EXPECT_EQ(direct.program, "C:\\other\\murl.exe");
    EXPECT_FALSE(direct.search_path);
    EXPECT_EQ(as_map(direct.environment).at("MURL"), "C:/other/murl.exe");

    const ToolCommand shell = shell_command("/h", "echo");
    EXPECT_EQ(shell.program, "bash");
    EXPECT_TRUE(shell.search_path);
    EXPECT_EQ(shell.arguments, (std::vector<std::string>{"-c", "echo"}));
    EXPECT_EQ(as_map(shell.environment), as_map(sandbox_environment("/h", built_tool_path())));
}

TEST(ShellScript, QuotesTheToolPathForTheShell) {
    // A single quote cannot be escaped within single quotes, so for it's the quoting closes after
    // it, adds an escaped quote and opens again before s. Empty text still gives a pair of quotes,
    // which the shell keeps as an empty word.
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "'plain'"},
        {"a b", "'a b'"},
        {"it's", "'it'\\''s'"},
        {"$(rm -rf x);`y`", "'$(rm -rf x);`y`'"},
        {"", "''"},
    };
    for (const auto& [text, quoted] : cases) EXPECT_EQ(shell_quote(text), quoted);
    EXPECT_EQ(shell_script("echo 'msg' | ", " deliver nosuchid fromid"),
              "echo 'msg' | " + shell_quote(slash_text(built_tool_path())) +
                  " deliver nosuchid fromid");
}

class ToolRuns : public ::testing::Test {
protected:
    void SetUp() override {
        // nullopt leaves the variable unset, so a value from the surrounding shell cannot steer a
        // test that sets none itself.
        murl_.emplace("MURL_BINARY", std::nullopt);
    }
    void TearDown() override { murl_.reset(); }

    fs::path script(const std::string& name, const std::string& body) {
        const fs::path path = dir_ / name;
        // The temporary stream is closed at the end of this statement, before the script is
        // started; Linux refuses to execute a file that is still open for writing.
        std::ofstream(path) << "#!/bin/sh\n" << body;
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }
    // Members are initialised in the order of their declaration, so folder_ has to stay above
    // dir_, which is read from it.
    const runner::testing::TestFolder folder_{"golden_tool_"};
    const fs::path dir_ = folder_.path();
    std::optional<ScopedEnv> murl_;
};

TEST_F(ToolRuns, TheShellStartReachesTheBuiltToolThroughAQuotedPath) {
    // The project root of this program holds a space and a single quote.
    fs::create_directories(built_tool_path().parent_path());
    {
        std::ofstream tool(built_tool_path());
        // Each argument is printed with a | behind it and then standard input is copied, so one
        // output shows both the word splitting and the pipe. MURL goes to standard error, where it
        // can be compared apart.
        tool << "#!/bin/sh\nprintf '%s|' \"$@\"; cat; printf '%s' \"$MURL\" >&2\n";
    }
    fs::permissions(built_tool_path(), fs::perms::owner_all);
    const ToolResult result =
        run_tool(shell_command(dir_, shell_script("echo 'hello world' | ", " deliver recvr senderid")),
                 "deliver failed");
    fs::remove(built_tool_path());
    EXPECT_EQ(exit_code_of(result), 0);
    EXPECT_EQ(result.standard_output, "deliver|recvr|senderid|hello world\n");
    EXPECT_EQ(stderr_text(result), slash_text(built_tool_path()));
}

TEST_F(ToolRuns, ADirectStartSeesTheSandboxAndTheProgramsDirectory) {
    // Exit code 7 comes back in the result: a tool that ran and ended with a non-zero code does
    // not fail the case. $PWD shows that the tool runs in this program's directory, not in the
    // home.
    const fs::path tool = script("murl", "echo \"$1 $HOME $VESK_HOME $PWD\"; echo \"$LIVE\" >&2; exit 7\n");
    const ScopedEnv murl("MURL_BINARY", tool.string());
    const ToolResult result = run_tool(tool_command(dir_).arg("list"), "failed to run murl.sh list");
    EXPECT_EQ(exit_code_of(result), 7);
    EXPECT_EQ(result.standard_output, "list " + dir_.string() + " " + (dir_ / ".vesk").string() +
                                          " " + fs::current_path().string() + "\n");
    EXPECT_EQ(stderr_text(result), tool.string() + " live\n");
}

TEST_F(ToolRuns, ATerminatedToolHasExitCodeMinusOne) {
    // The shell sends the signal to itself, so the result carries no exit code and exit_code_of
    // falls back to -1.
    const fs::path tool = script("murl", "kill -TERM $$\n");
    const ScopedEnv murl("MURL_BINARY", tool.string());
    EXPECT_EQ(exit_code_of(run_tool(tool_command(dir_), "x")), -1);
}

TEST_F(ToolRuns, AToolThatCannotStartFailsWithTheExpectationText) {
    const ScopedEnv murl("MURL_BINARY", (dir_ / "missing").string());
    const auto raised = failure_of(
        [&] { (void)run_tool(tool_command(dir_).arg("list"), "failed to run murl.sh list"); });
    ASSERT_TRUE(raised);
    EXPECT_EQ(raised->message,
              "failed to run murl.sh list: NotFound: No such file or directory (os error 2), "
              "path: " + (dir_ / "missing").string());

    // start_tool answers the same error without failing the case.
    const auto answer = start_tool(tool_command(dir_));
    ASSERT_FALSE(answer.ok());
}

TEST(ToolTimeLimit, ReadsAPositiveDecimalNumberOfSeconds) {
    using std::chrono::nanoseconds;
    // "007.000000001" is 7 * 1'000'000'000 + 1 nanoseconds. In "0.0000000001" the first nine
    // fraction digits add up to 0 and the tenth only marks the value as positive, which gives 1.
    // The long row of nines stops at the cap while its digits are still being read, so it cannot
    // overflow. "." has no digit on either side, and "1.2.3" fails because its fraction, "2.3",
    // holds a point.
    const std::pair<const char*, std::optional<nanoseconds>> cases[] = {
        {"2", std::chrono::seconds(2)},
        {"0.5", std::chrono::milliseconds(500)},
        {".25", std::chrono::milliseconds(250)},
        {"10.", std::chrono::seconds(10)},
        {"007.000000001", nanoseconds(7'000'000'001)},
        {"0.0000000001", nanoseconds(1)},  // below the clock's grain, yet positive
        {"99999999999999999999999", std::chrono::seconds(1'000'000'000)},
        {"0", std::nullopt},
        {"0.000", std::nullopt},
        {"", std::nullopt},
        {".", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {" 1", std::nullopt},
        {"1s", std::nullopt},
        {"1.2.3", std::nullopt},
        {"1e3", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const auto& [text, limit] : cases) EXPECT_EQ(parse_seconds(text), limit) << text;
}

TEST(ToolTimeLimit, TheMessageSaysTheLimitAsAPersonWouldWriteIt) {
    // Trailing zeros of the fraction are dropped, up to nine digits are kept, and only exactly one
    // second is singular.
    const std::pair<std::chrono::nanoseconds, const char*> cases[] = {
        {std::chrono::seconds(2), "2 seconds"},
        {std::chrono::seconds(1), "1 second"},
        {std::chrono::milliseconds(1500), "1.5 seconds"},
        {std::chrono::nanoseconds(250'000'001), "0.250000001 seconds"},
    };
    for (const auto& [limit, shown] : cases)
        EXPECT_EQ(timed_out_message(limit),
                  std::string("the tool did not finish within ") + shown + " and was stopped");
}

TEST_F(ToolRuns, AToolStoppedAtTheTimeLimitFailsWithTheExpectationText) {
    // The tool and what it started hold the streams for ten minutes.
    const fs::path tool = script("murl", "sleep 600 & echo $! >&2; printf partial; sleep 600\n");
    const ScopedEnv murl("MURL_BINARY", tool.string());
    // Held in an optional so that the limit can be replaced halfway through the test, while
    // MURL_BINARY stays set.
    std::optional<ScopedEnv> timeout(std::in_place, "GOLDEN_TOOL_TIMEOUT", "0.3");
    const auto raised = failure_of(
        [&] { (void)run_tool(tool_command(dir_).arg("setup"), "failed to run murl.sh setup testid"); });
    timeout.emplace("GOLDEN_TOOL_TIMEOUT", "x");
    const auto malformed = start_tool(tool_command(dir_));
    timeout.reset();

    ASSERT_TRUE(raised);
    // What it had written before it was stopped; standard error is the pid.
    const std::string stopped = "failed to run murl.sh setup testid: the tool did not finish within "
                                "0.3 seconds and was stopped\nits standard output ended with:\n"
                                "  partial\nits standard error ended with:\n  ";
    ASSERT_TRUE(raised->message.starts_with(stopped)) << raised->message;
    // The rest of the message has to be digits up to its very end, so the newline that echo wrote
    // after the pid is not quoted; the size check below rules out an empty rest.
    EXPECT_EQ(raised->message.find_first_not_of("0123456789", stopped.size()), std::string::npos)
        << raised->message;
    EXPECT_GT(raised->message.size(), stopped.size());
    // Validated at start; should it change later, the start fails alone.
    ASSERT_FALSE(malformed.ok());
    EXPECT_EQ(malformed.error().description(), "the environment variable GOLDEN_TOOL_TIMEOUT holds "
                                               "`x`, but it should be a positive number of seconds");
}

}  // namespace
}  // namespace golden
