// Strict UTF-8 checks for the texts that terminal lookup must treat as
// Unicode: environment values and the names section of a description.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace runner::utf8 {

// Well-formed UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
bool is_valid(std::string_view bytes);

struct CodePoint {
    char32_t value;
    std::size_t length;  // in bytes
};

// The first code point of the text; nothing when the text is empty or
// starts with a malformed sequence.
std::optional<CodePoint> first_code_point(std::string_view bytes);

}  // namespace runner::utf8
