// UTF-8 checks for text that comes from outside: arguments and the
// environment count as text only when they are valid UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace runner {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// Length of the UTF-8 sequence that starts at bytes[at], never running past
// the end (a stray byte counts as one).
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t at);

// A readable form of arbitrary bytes for messages: printable ASCII as it is,
// backslash and double quote escaped, every other byte as \xNN.
std::string escape_bytes(std::string_view bytes);

}  // namespace runner
