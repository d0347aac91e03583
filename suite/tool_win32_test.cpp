/*
 * Checks tool starts on Windows with process_child.exe, a helper that reports its environment,
 * writes to its streams, exits with a code or crashes on request. Each run test sets MURL_BINARY
 * or PATH first and builds the command afterwards, because the command is prepared from the
 * environment of that moment. Failing starts are caught with failure_of and judged by their
 * message.
 */
#include "suite/tool.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "runner/platform/testing/environment.hpp"
#include "suite/raised.hpp"
#include "suite/project_paths.hpp"

namespace golden {
namespace {

namespace fs = std::filesystem;

std::map<std::string, std::string> as_map(const Environment& environment) {
    return {environment.begin(), environment.end()};
}

// tests/windows/process_child.cpp, built beside this program: a tool that
// shows what it was given.
fs::path child() {
    wchar_t self[MAX_PATH * 2];
    // GetModuleFileNameW returns the number of characters it wrote, and that count sets the length
    // of the string.
    const fs::path path(std::wstring(self, ::GetModuleFileNameW(nullptr, self, MAX_PATH * 2)));
    return path.parent_path() / "process_child.exe";
}

TEST(SandboxEnvironment, KeepsTheHomesSeparatorAndGivesTheToolInSlashForm) {
    // Only the tool's path changes its separators: the home keeps its backslashes, and .vesk is
    // joined to it with one more.
    const auto environment = as_map(
        sandbox_environment(L"C:\\Users\\dev\\Temp\\.tmpAbC123", L"C:\\tools\\murl.exe"));
    const std::map<std::string, std::string> expected = {
        {"HOME", "C:\\Users\\dev\\Temp\\.tmpAbC123"},
        {"USERPROFILE", "C:\\Users\\dev\\Temp\\.tmpAbC123"},
        {"VESK_HOME", "C:\\Users\\dev\\Temp\\.tmpAbC123\\.vesk"},
        {"MURL", "C:/tools/murl.exe"},
        {"LIVE", "C:/tools/murl.exe live"},
    };
    EXPECT_EQ(environment, expected);
}

TEST(ToolRuns, ADirectStartSeesItsSandboxAndItsArguments) {
    const runner::testing::ScopedEnv tool("MURL_BINARY", utf8_text(child()));
    const fs::path home = L"C:\\no such home \u00e9";
    const ToolResult shown = run_tool(
        tool_command(home).arg("env").arg("HOME").arg("USERPROFILE").arg("VESK_HOME").arg("MURL").arg("LIVE"),
        "failed to run murl.sh list");
    EXPECT_EQ(exit_code_of(shown), 0);
    const std::string tool_text = slash_text(child());
    // The lines with "entries 1" guard against a variable that is handed over twice, once
    // inherited and once from the sandbox; the values alone would not show that.
    EXPECT_EQ(shown.standard_output,
              "HOME=C:\\no such home \xc3\xa9\n"
              "USERPROFILE=C:\\no such home \xc3\xa9\n"
              "VESK_HOME=C:\\no such home \xc3\xa9\\.vesk\n"
              "MURL=" + tool_text + "\n"
              "LIVE=" + tool_text + " live\n"
              "HOME entries 1\nUSERPROFILE entries 1\nVESK_HOME entries 1\nMURL entries 1\nLIVE entries 1\n");

    const ToolResult streams = run_tool(tool_command(home).arg("streams").arg("out").arg("err"), "x");
    EXPECT_EQ(streams.standard_output, "out");
    EXPECT_EQ(stderr_text(streams), "err");
}

TEST(ToolRuns, EveryEndHasACodeAndACrashReadsAsItsStatus) {
    // Windows has no death by signal: a crashed tool ends with the
    // exception's status, such as 0xC0000005, and never with -1.
    const runner::testing::ScopedEnv tool("MURL_BINARY", utf8_text(child()));
    EXPECT_EQ(exit_code_of(run_tool(tool_command(L"C:\\h").arg("exit").arg("7"), "x")), 7);
    // 0xC0000005 is 3221225477 unsigned; read as a signed 32-bit number it is 3221225477 -
    // 4294967296 = -1073741819.
    EXPECT_EQ(exit_code_of(run_tool(tool_command(L"C:\\h").arg("crash"), "x")), -1073741819);
}

TEST(ToolRuns, AToolThatCannotStartFailsWithTheExpectationText) {
    const fs::path missing = child().parent_path() / "missing murl.exe";
    const runner::testing::ScopedEnv tool("MURL_BINARY", utf8_text(missing));
    const auto raised = failure_of(
        [&] { (void)run_tool(tool_command(L"C:\\h").arg("list"), "failed to run murl.sh list"); });
    ASSERT_TRUE(raised);
    // Only the two ends of the message are compared, so the system's own wording between them
    // stays open. Ending with the path also shows that no installation help follows for a program
    // other than bash.
    EXPECT_TRUE(raised->message.starts_with("failed to run murl.sh list: NotFound: ")) << raised->message;
    EXPECT_TRUE(raised->message.ends_with(" (os error 2), path: " + utf8_text(missing))) << raised->message;
}

TEST(ToolRuns, AMissingBashSaysWhatToInstall) {
    // No bash in the one folder of PATH, nor anywhere the system looks.
    const runner::testing::ScopedEnv path("PATH", utf8_text(child().parent_path() / "no such folder"));
    // The shell command names bash without a folder, so the start has to search for it, and the
    // help text is added behind the error's path.
    const auto raised = failure_of(
        [&] { (void)run_tool(shell_command(L"C:\\h", "exit 0"), "failed to run bash"); });
    ASSERT_TRUE(raised);
    EXPECT_TRUE(raised->message.starts_with("failed to run bash: NotFound: ")) << raised->message;
    EXPECT_TRUE(raised->message.ends_with(", path: bash; the shell cases need bash on PATH: install "
                                          "Git for Windows or MSYS2 and add the folder that holds "
                                          "its bash.exe to PATH"))
        << raised->message;
}

}  // namespace
}  // namespace golden
