/*
 * Converts paths to and from UTF-8 text and chooses the tool to run. The text forms build on each
 * other: the exact characters first, then valid UTF-8 for display, then the separators. Paths are
 * handled as text, without asking whether the files exist.
 */
#include "suite/project_paths.hpp"

#include <optional>

#include "runner/suite_api.hpp"

namespace golden {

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

std::string display_text(const std::filesystem::path& path) { return runner::decode_utf8_lossy(utf8_text(path)); }

std::string slash_text(const std::filesystem::path& path) {
    std::string text = display_text(path);
    for (char& c : text) {
        if (c == '\\') c = '/';
    }
    return text;
}

std::string shown_path_text(const std::filesystem::path& path) {
    // Compares names only, resolving no links. The result is empty when no relative form exists,
    // as on another drive, and starts with .. outside the project; both go on to the text as
    // found.
    const std::filesystem::path relative = path.lexically_relative(project_root());
#ifdef _WIN32
    if (!relative.empty() && *relative.begin() != "..") return slash_text(relative);
#else
    // A backslash is a character of a name here.
    if (!relative.empty() && *relative.begin() != "..") return display_text(relative);
#endif
    std::string text = display_text(path);
#ifdef _WIN32
    // The extended-length prefix \\?\ is all backslashes: the style is the
    // first separator after it.
    const std::size_t after_prefix = text.starts_with("\\\\?\\") ? 4 : 0;
    // In D:/w\cases the / comes first, giving D:/w/cases. Searching after the prefix keeps its
    // backslashes from deciding the style.
    const std::size_t first = text.find_first_of("/\\", after_prefix);
    if (first != std::string::npos) {
        const char separator = text[first];
        for (std::size_t i = after_prefix; i < text.size(); ++i) {
            if (text[i] == '/' || text[i] == '\\') text[i] = separator;
        }
    }
#endif
    return text;
}

}  // namespace golden
