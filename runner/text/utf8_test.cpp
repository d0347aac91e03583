#include "runner/text/utf8.hpp"

#include <gtest/gtest.h>

#include "runner/text/escape.hpp"

namespace runner {
namespace {

const std::string fffd(replacement_character);

std::string times(int count, const std::string& text) {
    std::string joined;
    for (int i = 0; i < count; ++i) joined += text;
    return joined;
}

// One table for the decoder and the two readings built on it: the first
// sequence as decoded, and the whole text after lossy conversion. A text is
// valid exactly when the lossy conversion leaves it as it is.
TEST(Utf8, DecodesWellFormedSequencesAndTakesMaximalSubpartsOfTheRest) {
    struct Row {
        std::string bytes;
        char32_t first;
        std::size_t first_length;
        std::string lossy;
    };
    const Row rows[] = {
        {"", 0, 0, ""},
        {"golden_deliver", U'g', 1, "golden_deliver"},
        {std::string("\0b", 2), 0, 1, std::string("\0b", 2)},
        {"\x7F", 0x7F, 1, "\x7F"},
        {"\xC2\x80", 0x80, 2, "\xC2\x80"},
        {"caf\xC3\xA9", U'c', 1, "caf\xC3\xA9"},
        {"\xDF\xBF", 0x7FF, 2, "\xDF\xBF"},
        {"\xE0\xA0\x80", 0x800, 3, "\xE0\xA0\x80"},
        {"\xE2\x82\xAC", 0x20AC, 3, "\xE2\x82\xAC"},
        {"\xED\x9F\xBF", 0xD7FF, 3, "\xED\x9F\xBF"},  // just below the surrogates
        {"\xEE\x80\x80", 0xE000, 3, "\xEE\x80\x80"},  // just above them
        {"\xEF\xBF\xBF", 0xFFFF, 3, "\xEF\xBF\xBF"},
        {"\xF0\x90\x80\x80", 0x10000, 4, "\xF0\x90\x80\x80"},
        {"\xF0\x9F\x98\x80", 0x1F600, 4, "\xF0\x9F\x98\x80"},
        {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, "\xF4\x8F\xBF\xBF"},  // the largest code point
        // Past U+10FFFF, and lead bytes that can never start a sequence:
        // every byte counts on its own, the four-byte-looking F5 to F7
        // included.
        {"\xF4\x90\x80\x80", 0xFFFD, 1, times(4, fffd)},
        {"\xF5\x80\x80\x80", 0xFFFD, 1, times(4, fffd)},
        {"\xF7\xBF\xBF\xBF", 0xFFFD, 1, times(4, fffd)},
        {"\xF8\x88\x80\x80\x80", 0xFFFD, 1, times(5, fffd)},
        {"\xFE\xFF", 0xFFFD, 1, times(2, fffd)},
        // Stray continuation bytes.
        {"\x80", 0xFFFD, 1, fffd},
        {"\xBF\x80" "a", 0xFFFD, 1, times(2, fffd) + "a"},
        // Overlong forms are invalid from their lead byte on.
        {"\xC0\xAF", 0xFFFD, 1, times(2, fffd)},
        {"\xC1\xBF", 0xFFFD, 1, times(2, fffd)},
        {"\xE0\x80\xAF", 0xFFFD, 1, times(3, fffd)},
        {"\xE0\x9F\xBF", 0xFFFD, 1, times(3, fffd)},
        {"\xF0\x8F\xBF\xBF", 0xFFFD, 1, times(4, fffd)},
        // Surrogates.
        {"\xED\xA0\x80", 0xFFFD, 1, times(3, fffd)},
        {"\xED\xBF\xBF", 0xFFFD, 1, times(3, fffd)},
        // Truncated sequences are one replacement; the byte that cut them
        // short starts afresh.
        {"\xC3", 0xFFFD, 1, fffd},
        {"a\xC3", U'a', 1, "a" + fffd},
        {"\xE2\x82", 0xFFFD, 2, fffd},
        {"\xE2\x82x", 0xFFFD, 2, fffd + "x"},
        {"\xF0\x9F\x98" "A", 0xFFFD, 3, fffd + "A"},
        {"\xF0\x9F\x98\xC3\xA9", 0xFFFD, 3, fffd + "\xC3\xA9"},
        {"\xE1\x80\xC0", 0xFFFD, 2, times(2, fffd)},
        {"\xE2\x28\xA1", 0xFFFD, 1, fffd + "(" + fffd},
    };
    for (const Row& row : rows) {
        const std::string shown = escape_bytes(row.bytes);
        const Utf8Sequence first = decode_utf8(row.bytes);
        EXPECT_EQ(first.code_point, row.first) << shown;
        EXPECT_EQ(first.length, row.first_length) << shown;
        EXPECT_EQ(first.valid, !row.bytes.empty() && row.first != 0xFFFD) << shown;
        EXPECT_EQ(decode_utf8_lossy(row.bytes), row.lossy) << shown;
        EXPECT_EQ(is_valid_utf8(row.bytes), row.lossy == row.bytes) << shown;
    }
}

}  // namespace
}  // namespace runner
