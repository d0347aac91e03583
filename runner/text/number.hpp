// The one number syntax of the command line and the environment: an
// optional "+" and decimal digits, up to 64 bits.
#pragma once

#include <cstdint>
#include <string_view>
#include <variant>

namespace runner {

enum class NumberError { Empty, InvalidDigit, TooLarge };

// The reason text shown after "(error: " in messages.
std::string_view reason_text(NumberError error);

// Reads from the left; the first problem found is the answer.
std::variant<std::uint64_t, NumberError> parse_number(std::string_view text);

}  // namespace runner
