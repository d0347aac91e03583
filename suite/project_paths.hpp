// Where the suite finds the project and the tool, and how paths become the
// text that the platform, the tool and the reader see.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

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

// How a path of the project's files is shown in reports: inside the project
// relative to its root with "/" (as the compiled cases' sources are shown),
// elsewhere as found. On Windows a path found elsewhere keeps one separator
// throughout, the one it starts with as the user wrote it ("examples/cases"
// joined with a name by the system's "\" still shows "/"), so that a
// folder's files and its golden files show alike.
std::string shown_path_text(const std::filesystem::path& path);

}  // namespace golden
