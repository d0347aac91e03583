/*
 * Checks where excerpt_of cuts a text and how excerpt_text joins the parts. The first test works
 * on the raw parts with small limits, so that cuts can be counted by hand; the second looks at the
 * decoded text with its count line, and at the default limit.
 */
#include "runner/text/excerpt.hpp"

#include <gtest/gtest.h>

namespace runner {
namespace {

TEST(Excerpt, KeepsATextUpToTheLimitWholeAndCutsALongerOneCountingWhatIsLeftOut) {
    // "\xE2\x82\xAC" is the euro sign; a cut never splits it.
    const std::string euro = "\xE2\x82\xAC";
    struct Row {
        const char* what;
        std::string text;
        std::size_t limit;
        std::string start;
        std::size_t left_out;
        std::string end;
    };
    // With limit 8 the cuts start at byte 4 and at 4 bytes before the end. For "abc", the euro
    // sign and ten digits (16 bytes) the first cut falls on a continuation byte and moves back to
    // 3, while the second stays at 12, so 9 bytes are left out. In the row of 20 stray bytes the
    // cuts move from 4 to 1 and from 16 to 19, which leaves out 18.
    const Row rows[] = {
        {"empty", "", 8, "", 0, ""},
        {"under the limit", "abcdefg", 8, "abcdefg", 0, ""},
        {"at the limit", "abcdefgh", 8, "abcdefgh", 0, ""},
        {"one past the limit", "abcdefghi", 8, "abcd", 1, "fghi"},
        {"far past the limit", std::string(4, 'a') + std::string(1000, '-') + std::string(4, 'z'), 8,
         "aaaa", 1000, "zzzz"},
        {"an odd limit keeps the larger half at the end", "abcdefghij", 7, "abc", 3, "ghij"},
        {"the start's cut inside a sequence moves before it", "abc" + euro + "0123456789", 8,
         "abc", 9, "6789"},
        {"the end's cut inside a sequence moves after it", "0123456789" + euro + "xyz", 8, "0123", 9,
         "xyz"},
        {"a cut at a sequence's first byte keeps it whole", "abcdef" + euro + "0123" + euro + "xyz",
         12, "abcdef", 7, euro + "xyz"},
        {"stray continuation bytes move a cut three bytes at most", std::string(20, '\x80'), 8,
         std::string(1, '\x80'), 18, std::string(1, '\x80')},
    };
    for (const Row& row : rows) {
        const Excerpt excerpt = excerpt_of(row.text, row.limit);
        EXPECT_EQ(excerpt.start, row.start) << row.what;
        EXPECT_EQ(excerpt.left_out, row.left_out) << row.what;
        EXPECT_EQ(excerpt.end, row.end) << row.what;
        // Nothing is lost or counted twice.
        EXPECT_EQ(excerpt.start.size() + excerpt.left_out + excerpt.end.size(), row.text.size())
            << row.what;
    }
}

TEST(Excerpt, TextIsTheLossyDecodingUpToTheLimitAndPutsTheCountOnALineOfItsOwn) {
    struct Row {
        const char* what;
        std::string text;
        std::string shown;
    };
    // All rows are shown with limit 8, so a ten-byte text loses its two middle bytes. The first
    // row is short enough to stay whole, and its escape byte passes through: only invalid UTF-8 is
    // replaced here.
    const Row rows[] = {
        {"within the limit, invalid bytes replaced", "a\xFF\n\x1B[1m", "a\xEF\xBF\xBD\n\x1B[1m"},
        {"a start without a line feed gets one", "abcdefghij", "abcd\n[... 2 bytes left out ...]\ngh"
                                                               "ij"},
        {"a start that ends a line gets no empty line", "abc\nefghij",
         "abc\n[... 2 bytes left out ...]\nghij"},
        {"one byte", "abcdXfgh\n", "abcd\n[... 1 byte left out ...]\nfgh\n"},
        {"only the parts shown are decoded", "\xFF\xFF\xFF\xFFxx\xFE\xFE\xFE\xFE",
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\n[... 2 bytes left out ...]\n"
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const Row& row : rows) EXPECT_EQ(excerpt_text(row.text, 8), row.shown) << row.what;
    // The documented limit: a text of exactly that size is shown whole.
    const std::string at_limit(excerpt_limit, 'x');
    EXPECT_EQ(excerpt_text(at_limit), at_limit);
    // One byte over the limit leaves out exactly one x from the middle, and the y must survive as
    // the last byte.
    const std::string past = std::string(excerpt_limit, 'x') + "y";
    const std::string shown = excerpt_text(past);
    EXPECT_NE(shown.find("\n[... 1 byte left out ...]\n"), std::string::npos);
    // The count line and its two line feeds take 27 bytes here, so 64 is enough room for what is
    // added to the kept text.
    EXPECT_LT(shown.size(), excerpt_limit + 64);
    EXPECT_EQ(shown.back(), 'y');
}

}  // namespace
}  // namespace runner
