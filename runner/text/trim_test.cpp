#include "runner/text/trim.hpp"

#include <gtest/gtest.h>

#include "runner/text/escape.hpp"

namespace runner {
namespace {

TEST(TrimWhiteSpace, TrimsUnicodeWhiteSpaceAndNothingElse) {
    const std::pair<std::string, std::string> rows[] = {
        {"", ""},
        {" \n ", ""},
        {" \t\r\n\v\f0\r\n", "0"},
        {"1 2", "1 2"},
        {"\xC2\xA0" "1\xE3\x80\x80", "1"},            // no-break space, ideographic space
        {"\xE2\x80\xA8" "2\xC2\x85", "2"},            // line separator, next line
        {"\xE1\x9A\x80" "3\xE2\x80\x8A", "3"},        // ogham space mark, hair space
        {"\xEF\xBB\xBF" "0", "\xEF\xBB\xBF" "0"},     // a byte-order mark stays
        {"\xE2\x80\x8B" "3", "\xE2\x80\x8B" "3"},     // zero width space is no white space
        // Ill-formed UTF-8 is never white space, even when its last bytes
        // look like the end of one.
        {"\xFF \xFF ", "\xFF \xFF"},
        {" \xE2\x80", "\xE2\x80"},
        {"1\xA0", "1\xA0"},
        {"1\x80\x80\x80\x80\x80\xA0", "1\x80\x80\x80\x80\x80\xA0"},
        {"1\xC0\xA0", "1\xC0\xA0"},
    };
    for (const auto& [text, trimmed] : rows)
        EXPECT_EQ(trim_white_space(text), trimmed) << escape_bytes(text);
}

}  // namespace
}  // namespace runner
