/*
 * Turns a duration into decimal seconds without an exponent, either as short as possible or with
 * two decimals. Both forms go through seconds_of and std::to_chars, which ignores the locale.
 */
#include "runner/report/text.hpp"

#include <array>
#include <charconv>
#include <cstdint>

namespace runner {

namespace {

// Splits before converting, so whole seconds stay exact in the double: 1'234'567'891 ns becomes 1
// + 0.234567891.
double seconds_of(Duration duration) {
    const std::int64_t nanos = duration.count();
    const std::int64_t whole = nanos / 1'000'000'000;
    const std::int64_t fraction = nanos % 1'000'000'000;
    return static_cast<double>(whole) + static_cast<double>(fraction) / 1e9;
}

}  // namespace

std::string format_seconds_shortest(Duration duration) {
    std::array<char, 400> text{};
    const auto result = std::to_chars(text.data(), text.data() + text.size(),
                                      seconds_of(duration), std::chars_format::fixed);
    // to_chars writes no terminator; result.ptr marks the end.
    return std::string(text.data(), result.ptr);
}

std::string format_seconds_two_decimals(Duration duration) {
    std::array<char, 400> text{};
    const auto result = std::to_chars(text.data(), text.data() + text.size(),
                                      seconds_of(duration), std::chars_format::fixed, 2);
    return std::string(text.data(), result.ptr);
}

}  // namespace runner
