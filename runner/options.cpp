/*
 * Turns text such as "2/5" into a Partition by splitting it at the first slash and reading each
 * side as a number.
 */
#include "runner/options.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "runner/text/number.hpp"

namespace runner {

std::optional<Partition> parse_partition(std::string_view text) {
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const auto number = [](std::string_view digits) -> std::optional<std::uint64_t> {
        // Digits only: the number syntax alone would let a sign through.
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
            return std::nullopt;
        const auto parsed = parse_number(digits);
        if (const auto* value = std::get_if<std::uint64_t>(&parsed)) return *value;
        return std::nullopt;
    };
    const auto index = number(text.substr(0, slash));
    // In "1/2/3" this side is "2/3", whose slash fails the digit check.
    const auto count = number(text.substr(slash + 1));
    // Both optionals are tested before they are read; "0/3" and "4/3" fail the bounds.
    if (!index || !count || *index < 1 || *index > *count) return std::nullopt;
    return Partition{*index, *count};
}

}  // namespace runner
