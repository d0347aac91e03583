#include "suite/text.hpp"

#include <gtest/gtest.h>

namespace golden {
namespace {

TEST(Utf8Lossy, EachMaximalInvalidSequenceBecomesOneReplacement) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        // A truncated three-byte character is one replacement, not two.
        {"\xE2\x82" "x", "\xEF\xBF\xBD" "x"},
        {"end\xF0\x9F\x98", "end\xEF\xBF\xBD"},
        // Overlong forms and surrogates are invalid from their first byte.
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xE0\x80\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {std::string("nul\0ok", 6), std::string("nul\0ok", 6)},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(utf8_lossy(bytes), text) << bytes;
        EXPECT_EQ(is_valid_utf8(bytes), bytes == text) << bytes;
    }
}

TEST(TrimUnicodeWhitespace, TrimsWhiteSpaceCharactersOnly) {
    const std::pair<std::string, std::string> cases[] = {
        {" \t\r\n0\r\n", "0"},
        {"\xC2\xA0" "1\xE3\x80\x80", "1"},            // no-break space, ideographic space
        {"\xE2\x80\xA8" "2\xC2\x85", "2"},            // line separator, next line
        {"\xEF\xBB\xBF" "0", "\xEF\xBB\xBF" "0"},     // a byte-order mark stays
        {"1 2", "1 2"},
        {" \n ", ""},
        {"\xE2\x80\x8B" "3", "\xE2\x80\x8B" "3"},     // zero width space is no white space
    };
    for (const auto& [text, trimmed] : cases) EXPECT_EQ(trim_unicode_whitespace(text), trimmed);
}

}  // namespace
}  // namespace golden
