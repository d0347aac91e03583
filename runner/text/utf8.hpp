// UTF-8 as the whole program reads it. Arguments, environment values, case
// output, golden files and terminal descriptions are all taken apart by the
// one decoder here, so that no two places disagree on what is text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace runner {

// U+FFFD, which stands in for bytes that are not UTF-8.
inline constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

struct Utf8Sequence {
    char32_t code_point = 0;  // U+FFFD when the sequence is not valid
    std::size_t length = 0;   // bytes taken; at least 1 unless the text was empty
    bool valid = false;
};

// The sequence at the front of the text. Well-formed means the shortest
// form, no surrogates and nothing past U+10FFFF, so the bytes C0, C1 and
// F5 to FF never start a sequence. An ill-formed one takes its maximal
// subpart: the longest prefix that could still have begun a well-formed
// sequence, at least one byte. Each bad run therefore counts once, and the
// byte that broke it starts afresh.
Utf8Sequence decode_utf8(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// Valid UTF-8 comes back unchanged; each maximal subpart of an ill-formed
// sequence becomes one U+FFFD, so the result is always valid UTF-8.
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace runner
