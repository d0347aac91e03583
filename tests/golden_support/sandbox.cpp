/*
 * Gives a case a temporary home folder with a .claude/settings.json in it, and works out which
 * tool binary to run. Paths cross between std::filesystem and the runner's functions as UTF-8
 * text, converted here in both directions. A SandboxHome owns its folder and removes the whole
 * tree when destroyed, and a setup step that fails is raised at the caller's location.
 */
#include "tests/golden_support/sandbox.hpp"

#include <optional>
#include <system_error>
#include <utility>

#include "runner/platform/file.hpp"
#include "runner/platform/os_error.hpp"
#include "runner/platform/process.hpp"
#include "runner/platform/system.hpp"
#include "runner/platform/temp_dir.hpp"
#include "tests/golden_support/checks.hpp"
#include "tests/golden_support/text.hpp"

namespace golden {

namespace {

// Enough names that a crowded temporary directory is told apart from a
// broken one, as the system's own temporary-directory maker does.
constexpr std::uint32_t max_home_names = 65536;

}  // namespace

// Goes through u8string because path::string() would give the system's narrow encoding on Windows,
// which need not be UTF-8.
std::string utf8_text(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::filesystem::path built_tool_path() {
    return project_root() / "target" / "debug" /
           ("murl" + std::string(runner::executable_suffix()));
}

std::filesystem::path tool_path() {
    if (const std::optional<std::string> value = runner::env_var("MURL_BINARY"))
        return path_from_utf8(*value);
    return built_tool_path();
}

std::string display_text(const std::filesystem::path& path) { return utf8_lossy(utf8_text(path)); }

std::string slash_text(const std::filesystem::path& path) {
    std::string text = display_text(path);
    for (char& c : text) {
        if (c == '\\') c = '/';
    }
    return text;
}

// The path is written with forward slashes because a backslash starts an escape in a JSON string:
// C:\murl becomes C:/murl. It comes from built_tool_path, so MURL_BINARY does not change this
// text.
std::string settings_json_text() {
    const std::string tool = slash_text(built_tool_path());
    return R"({"env":{"MURL":")" + tool + R"(","LIVE":")" + tool + R"( live"},"hooks":{}})";
}

// A moved-from path has an unspecified value, so it is cleared: an empty path means nothing is
// owned, and without this both destructors could remove the same tree.
SandboxHome::SandboxHome(SandboxHome&& other) noexcept : path_(std::move(other.path_)) {
    other.path_.clear();
}

SandboxHome::~SandboxHome() {
    if (!path_.empty()) runner::remove_directory_tree(utf8_text(path_));
}

SandboxHome make_sandbox_home(runner::SourceLocation where) {
    auto made = runner::create_unique_directory(
        runner::system_temp_directory(), [] { return runner::random_name(".tmp", 6); },
        max_home_names);
    if (!made) raise_unexpected_error(made.error().description(), where);
    // From here on the home is removed again if a later step fails.
    SandboxHome home(path_from_utf8(made.value()));

    const std::filesystem::path claude = home.path() / ".claude";
    // With an error code the call reports failure here instead of throwing filesystem_error, so
    // the message can carry the path and the caller's location.
    std::error_code error;
    std::filesystem::create_directories(claude, error);
    if (error) raise_unexpected_error(runner::os_error(error, utf8_text(claude)).description(), where);

    const std::filesystem::path settings = claude / "settings.json";
    auto file = runner::OutputFile::create(utf8_text(settings));
    if (!file) raise_unexpected_error(file.error().description(), where);
    if (auto written = file->write(settings_json_text()); !written)
        raise_unexpected_error(written.error().description(), where);
    return home;
}

}  // namespace golden
