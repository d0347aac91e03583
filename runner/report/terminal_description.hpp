// A terminal's capabilities as a compiled terminal description gives them,
// and the reader of the compiled format.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "runner/io_error.hpp"

namespace runner {

struct TerminalDescription {
    std::vector<std::string> names;
    std::set<std::string, std::less<>> booleans;
    std::map<std::string, std::uint32_t, std::less<>> numbers;
    std::map<std::string, std::string, std::less<>> strings;

    bool has_boolean(std::string_view name) const { return booleans.contains(name); }
    std::optional<std::uint32_t> number(std::string_view name) const;
    // Nothing when the description lacks the capability.
    const std::string* string(std::string_view name) const;
};

// Reads a description in the compiled format; the extended sections after
// the string table are ignored. Errors carry the reason as their text.
Expected<TerminalDescription> parse_terminal_description(std::string_view bytes);

// Reads the file at the path (UTF-8) and parses it.
Expected<TerminalDescription> load_terminal_description(const std::string& path);

}  // namespace runner
