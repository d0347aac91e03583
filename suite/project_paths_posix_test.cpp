/*
 * Checks path building and display on a platform where a backslash is an ordinary character.
 * Tables pair each input with its expected result, and changes to the environment are held in
 * scoped objects, so one row's value does not outlive its turn.
 */
#include "suite/project_paths.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <utility>

#include "runner/platform/testing/environment.hpp"

namespace golden {
namespace {

namespace fs = std::filesystem;

TEST(ToolLocation, TheBuiltToolLiesUnderTheProjectRoot) {
    EXPECT_TRUE(project_root().is_absolute());
    EXPECT_EQ(built_tool_path(), project_root() / "target" / "debug" / "murl");
}

TEST(ToolLocation, MurlBinaryChoosesTheToolWhenItIsUnicode) {
    // Hides a value inherited from the shell, so the next check sees the default.
    const runner::testing::ScopedEnv unset("MURL_BINARY", std::nullopt);
    EXPECT_EQ(tool_path(), built_tool_path());
    // The empty value is taken as an empty path, while the last row, invalid as UTF-8, falls back
    // to the built tool.
    const std::pair<const char*, fs::path> cases[] = {
        {"/opt/murl", "/opt/murl"},
        {"", ""},
        {"C:\\tools\\murl.exe", "C:\\tools\\murl.exe"},
        {"/opt/\xFF", built_tool_path()},
    };
    for (const auto& [value, path] : cases) {
        const runner::testing::ScopedEnv murl("MURL_BINARY", value);
        EXPECT_EQ(tool_path(), path) << value;
    }
}

TEST(SlashText, ShowsThePathWithForwardSlashes) {
    const std::pair<fs::path, std::string> cases[] = {
        {"C:\\Users\\dev\\murl.exe", "C:/Users/dev/murl.exe"},
        {"/already/fine", "/already/fine"},
        {"/bad/\xFF\\x", "/bad/\xEF\xBF\xBD/x"},
    };
    for (const auto& [path, text] : cases) EXPECT_EQ(slash_text(path), text);
}

// A backslash is part of a name here: never turned into a separator.
TEST(ShownPath, KeepsBackslashesOfNames) {
    // The third row loses the project root but keeps its backslash.
    const std::pair<fs::path, std::string> cases[] = {
        {fs::path("/w/a\\b") / "x.toml", "/w/a\\b/x.toml"},
        {fs::path("cases") / "x.stdout", "cases/x.stdout"},
        {project_root() / "tests/golden/c\\d" / "x.toml", "tests/golden/c\\d/x.toml"},
    };
    for (const auto& [path, text] : cases) EXPECT_EQ(shown_path_text(path), text) << path;
}

}  // namespace
}  // namespace golden
