/*
 * Checks validity over a table of accepted and refused byte strings, then sequence lengths and
 * escaping on single examples; the escaped form also labels failures in the table.
 */
#include "runner/utf8.hpp"

#include <gtest/gtest.h>

namespace runner {
namespace {

TEST(Utf8, ValidityFollowsTheWellFormedRanges) {
    const std::pair<std::string_view, bool> cases[] = {
        {"", true},
        {"golden_deliver", true},
        {"caf\xc3\xa9", true},
        {"\xe2\x82\xac", true},                   // U+20AC
        {"\xf0\x9f\x98\x80", true},               // U+1F600
        {"\xf4\x8f\xbf\xbf", true},               // U+10FFFF
        {"\xff", false},
        {"\x80", false},                          // stray continuation byte
        {"\xc3", false},                          // cut short
        {"\xe2\x82", false},
        {"\xc0\xaf", false},                      // overlong "/"
        {"\xe0\x80\xaf", false},                  // overlong
        {"\xed\xa0\x80", false},                  // surrogate U+D800
        {"\xf4\x90\x80\x80", false},              // past U+10FFFF
        {"\xe2\x28\xa1", false},                  // bad third byte
        {std::string_view("a\0b", 3), true},
    };
    // The row with a NUL passes its length, 3, because a view made from the bare literal would end
    // at the NUL and cover just the "a".
    for (const auto& [bytes, valid] : cases) {
        EXPECT_EQ(is_valid_utf8(bytes), valid) << escape_bytes(bytes);
    }
}

TEST(Utf8, SequenceLengthNeverRunsPastTheEnd) {
    EXPECT_EQ(utf8_sequence_length("a\xc3\xa9", 1), 2u);
    EXPECT_EQ(utf8_sequence_length("\xf0\x9f\x98\x80", 0), 4u);
    // F0 claims four bytes, but only two are left, which caps the answer.
    EXPECT_EQ(utf8_sequence_length("\xf0\x9f", 0), 2u);
    EXPECT_EQ(utf8_sequence_length("\x80x", 0), 1u);
}

TEST(Utf8, EscapedBytesStayReadable) {
    // Quote and backslash each gain a backslash, while the newline has no short form and comes out
    // in hex like FF.
    EXPECT_EQ(escape_bytes("ab\xff\"\\\n"), "ab\\xff\\\"\\\\\\x0a");
}

}  // namespace
}  // namespace runner
