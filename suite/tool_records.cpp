#include "suite/tool_records.hpp"

#include <cstdint>

#include "runner/suite_api.hpp"

namespace golden {

std::string shell_quote(std::string_view text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

std::optional<std::chrono::nanoseconds> parse_seconds(std::string_view text) {
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    if (whole.empty() && fraction.empty()) return std::nullopt;
    const auto digits = [](std::string_view part) {
        for (const char c : part) {
            if (c < '0' || c > '9') return false;
        }
        return true;
    };
    if (!digits(whole) || !digits(fraction)) return std::nullopt;

    // Longer than anyone waits for one start, and far from the clock's end.
    constexpr std::uint64_t most_seconds = 1'000'000'000;
    std::uint64_t seconds = 0;
    for (const char c : whole) {
        seconds = seconds * 10 + static_cast<std::uint64_t>(c - '0');
        if (seconds > most_seconds) return std::chrono::seconds(most_seconds);
    }
    std::uint64_t nanoseconds = 0;
    bool below_a_nanosecond = false;
    for (std::size_t i = 0; i < fraction.size(); ++i) {
        if (i < 9)
            nanoseconds = nanoseconds * 10 + static_cast<std::uint64_t>(fraction[i] - '0');
        else
            below_a_nanosecond = below_a_nanosecond || fraction[i] != '0';
    }
    for (std::size_t i = fraction.size(); i < 9; ++i) nanoseconds *= 10;
    const std::uint64_t total = seconds * 1'000'000'000 + nanoseconds;
    if (total == 0) {
        if (!below_a_nanosecond) return std::nullopt;
        return std::chrono::nanoseconds(1);  // positive, however small
    }
    return std::chrono::nanoseconds(static_cast<std::int64_t>(total));
}

int exit_code_of(const ToolResult& result) { return result.exit_code.value_or(-1); }

std::string stderr_text(const ToolResult& result) {
    return runner::excerpt_text(result.standard_error);
}

bool stderr_holds(const ToolResult& result, std::string_view marker) {
    // Decoding replaces only bytes that are not UTF-8, and never takes the
    // first byte of a valid sequence into a replacement: a marker that is
    // valid UTF-8 without U+FFFD is in the decoded text exactly where it is
    // in the bytes. Only another marker needs the copy decoding makes.
    if (runner::is_valid_utf8(marker) &&
        marker.find(runner::replacement_character) == std::string_view::npos)
        return result.standard_error.find(marker) != std::string::npos;
    return runner::decode_utf8_lossy(result.standard_error).find(marker) != std::string::npos;
}

}  // namespace golden
