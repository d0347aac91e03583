// UTF-8 text handling the golden checks need.
#pragma once

#include <string>
#include <string_view>

namespace golden {

bool is_valid_utf8(std::string_view bytes);

// The bytes decoded as UTF-8, each maximal invalid sequence replaced by
// U+FFFD, as a text viewer shows them.
std::string utf8_lossy(std::string_view bytes);

// Valid UTF-8 text without the characters of Unicode's White_Space
// property at either end. A byte-order mark is not whitespace.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace golden
