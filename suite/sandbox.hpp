// Where the suite finds the tool, and the fresh home each case runs it in.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "runner/suite_api.hpp"

namespace golden {

// The root of the project holding the suite, fixed when it is configured.
std::filesystem::path project_root();

// project_root/target/debug/murl, with the platform's executable suffix.
// Pure: the file need not exist.
std::filesystem::path built_tool_path();

// MURL_BINARY when it is set to valid UTF-8 (even empty), else
// built_tool_path(). Read afresh at every call.
std::filesystem::path tool_path();

// The path's characters as UTF-8, unchanged: how paths reach the platform.
std::string utf8_text(const std::filesystem::path& path);

// The path named by UTF-8 text. A plain string would be read in the ANSI
// code page on Windows.
std::filesystem::path path_from_utf8(std::string_view text);

// The path as text, invalid characters shown as U+FFFD; the form used in
// text another program reads.
std::string display_text(const std::filesystem::path& path);

// display_text with every backslash turned into a forward slash.
std::string slash_text(const std::filesystem::path& path);

// The one line of .claude/settings.json: MURL and LIVE name the built tool,
// as JSON strings.
std::string settings_json_text();

// One case's private home, removed with everything below it when released.
class SandboxHome {
public:
    // Takes over a directory just made; it is removed at exit at the latest.
    explicit SandboxHome(std::filesystem::path path);
    SandboxHome(SandboxHome&& other) noexcept;
    SandboxHome& operator=(SandboxHome&&) = delete;
    SandboxHome(const SandboxHome&) = delete;
    SandboxHome& operator=(const SandboxHome&) = delete;
    ~SandboxHome();

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A new home in the system temporary directory holding only
// .claude/settings.json. Fails the calling case on any error.
SandboxHome make_sandbox_home(runner::SourceLocation where = runner::SourceLocation::current());

}  // namespace golden
