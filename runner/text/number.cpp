/*
 * Accumulates decimal digits into an unsigned 64-bit value in one pass and hands back either that
 * value or an error code, which a separate lookup turns into fixed message text.
 */
#include "runner/text/number.hpp"

#include <limits>

namespace runner {

std::string_view reason_text(NumberError error) {
    switch (error) {
        case NumberError::Empty: return "cannot parse integer from empty string";
        case NumberError::InvalidDigit: return "invalid digit found in string";
        case NumberError::TooLarge: return "number too large to fit in target type";
    }
    return "invalid digit found in string";
}

std::variant<std::uint64_t, NumberError> parse_number(std::string_view text) {
    if (text.empty()) return NumberError::Empty;
    if (text.front() == '+') text.remove_prefix(1);
    // A lone sign has no digits at all, which counts as a bad digit.
    if (text.empty()) return NumberError::InvalidDigit;
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return NumberError::InvalidDigit;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, because unsigned overflow would wrap silently. With value at
        // 1844674407370955161, digit 5 gives that same number as the bound and passes, while digit
        // 6 gives a bound one lower and is refused.
        if (value > (max - digit) / 10) return NumberError::TooLarge;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace runner
