#include "suite/project_paths.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <utility>

#include "runner/platform/testing/environment.hpp"

namespace golden {
namespace {

namespace fs = std::filesystem;

TEST(ToolLocation, TheBuiltToolIsAnExeUnderTheProjectRoot) {
    EXPECT_TRUE(project_root().is_absolute()) << utf8_text(project_root());
    EXPECT_EQ(built_tool_path(), project_root() / "target" / "debug" / "murl.exe");
    // The platform separator between the components.
    EXPECT_TRUE(utf8_text(built_tool_path()).ends_with("\\target\\debug\\murl.exe"));
}

TEST(ToolLocation, MurlBinaryChoosesTheToolWhenItIsUnicode) {
    const runner::testing::ScopedEnv unset("MURL_BINARY", std::nullopt);
    EXPECT_EQ(tool_path(), built_tool_path());
    const std::pair<std::string, fs::path> cases[] = {
        {"C:\\tools\\murl.exe", L"C:\\tools\\murl.exe"},
        {"", L""},
        // Beyond the ANSI code page: read from the system's UTF-16.
        {"C:\\\xe5\xb7\xa5\xe5\x85\xb7\\murl \xf0\x9f\x98\x80.exe", L"C:\\\u5de5\u5177\\murl \U0001F600.exe"},
    };
    for (const auto& [value, path] : cases) {
        const runner::testing::ScopedEnv set("MURL_BINARY", value);
        EXPECT_EQ(tool_path(), path) << value;
    }
    // An unpaired surrogate is not Unicode: the built tool serves.
    const runner::testing::ScopedEnv broken("MURL_BINARY", std::wstring(L"C:\\\xd800\\murl.exe"));
    EXPECT_EQ(tool_path(), built_tool_path());
}

TEST(SlashText, TurnsEveryBackslash) {
    const std::pair<fs::path, std::string> cases[] = {
        {L"C:\\Users\\dev\\murl.exe", "C:/Users/dev/murl.exe"},
        {L"\\\\server\\share\\murl.exe", "//server/share/murl.exe"},
        {L"C:/mixed\\seps", "C:/mixed/seps"},
        {L"C:\\caf\u00e9\\murl.exe", "C:/caf\xc3\xa9/murl.exe"},
    };
    for (const auto& [path, text] : cases) EXPECT_EQ(slash_text(path), text);
}

// A folder's files and golden files show with the one separator its path
// starts with, as the user wrote it; the project's own with "/".
TEST(ShownPath, KeepsOneSeparatorPerPath) {
    const std::pair<fs::path, std::string> cases[] = {
        {fs::path(L"examples/cases") / L"file_setup.toml", "examples/cases/file_setup.toml"},
        {fs::path(L"examples\\cases") / L"file_setup.toml", "examples\\cases\\file_setup.toml"},
        {fs::path(L"D:/w\\cases") / L"x.stdout", "D:/w/cases/x.stdout"},
        {fs::path(L"\\\\?\\D:\\long/cases") / L"x.toml", "\\\\?\\D:\\long\\cases\\x.toml"},
        {fs::path(L"\\\\server\\share/cases") / L"x", "\\\\server\\share\\cases\\x"},
        {project_root() / L"tests\\golden\\cases" / L"x.toml", "tests/golden/cases/x.toml"},
        {L"x.toml", "x.toml"},
    };
    for (const auto& [path, text] : cases) EXPECT_EQ(shown_path_text(path), text) << utf8_text(path);
}

}  // namespace
}  // namespace golden
