// Trimming by Unicode's definition of white space.
#pragma once

#include <string_view>

namespace runner {

// Unicode's White_Space property. A byte-order mark and the zero-width
// characters are not white space.
bool is_white_space(char32_t code_point);

// The text without white space at either end. Trimming stops at the first
// character that is not white space and at any ill-formed UTF-8, which is
// never trimmed.
std::string_view trim_white_space(std::string_view text);

}  // namespace runner
