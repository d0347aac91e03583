/*
 * Narrows a view from both ends, decoding one character at a time and dropping it while it is
 * white space; the result still points into the caller's bytes and must not outlive them.
 */
#include "runner/text/trim.hpp"

#include "runner/text/utf8.hpp"

namespace runner {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
    while (!text.empty()) {
        const Utf8Sequence first = decode_utf8(text);
        if (!first.valid || !is_white_space(first.code_point)) break;
        text.remove_prefix(first.length);
    }
    while (!text.empty()) {
        // Back over continuation bytes to where the last character starts;
        // no character is longer than four bytes.
        std::size_t start = text.size() - 1;
        while (start > 0 && text.size() - start < 4 &&
               (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        const Utf8Sequence last = decode_utf8(text.substr(start));
        // The character must reach exactly to the end. In "1 \x80" the walk back lands on the
        // blank, which is valid but one byte long where two remain, so nothing is cut.
        if (!last.valid || last.length != text.size() - start || !is_white_space(last.code_point))
            break;
        text.remove_suffix(last.length);
    }
    return text;
}

}  // namespace runner
