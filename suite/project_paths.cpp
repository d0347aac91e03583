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

}  // namespace golden
