/*
 * Compares complete diffs, heads and line numbers included, with text written out by hand, and
 * checks visible_line on its own for its width and its styles. Later tests lower single fields of
 * LineDiffLimits, so that small inputs reach the line limit and the coarse fallback.
 */
#include "runner/text/line_diff.hpp"

#include <gtest/gtest.h>

#include <string>

#include "runner/text/escape.hpp"

namespace runner {
namespace {

// "1\n2\n...\nN\n".
std::string numbered(int first, int last) {
    // An empty string when first is greater than last.
    std::string text;
    for (int i = first; i <= last; ++i) text += std::to_string(i) + "\n";
    return text;
}

// The two label lines that "old" and "new" produce, put before the expected hunks.
constexpr const char* head = "--- old\n+++ new\n";

TEST(LineDiff, ShowsEachChangeWithThreeLinesOfContextAndItsLineNumbers) {
    struct Case {
        const char* what;
        std::string before;
        std::string after;
        std::string diff;  // after the two label lines
    };
    const Case cases[] = {
        {"an added first line", "", "a\n", "@@ -0,0 +1,1 @@\n+a\n"},
        {"all removed", "a\nb\n", "", "@@ -1,2 +0,0 @@\n-a\n-b\n"},
        {"one line changed in the middle", numbered(1, 10),
         numbered(1, 4) + "five\n" + numbered(6, 10),
         "@@ -2,7 +2,7 @@\n 2\n 3\n 4\n-5\n+five\n 6\n 7\n 8\n"},
        {"a line inserted", "a\nb\nc\n", "a\nx\nb\nc\n", "@@ -1,3 +1,4 @@\n a\n+x\n b\n c\n"},
        {"changes six lines apart share one hunk", numbered(1, 9),
         "one\n" + numbered(2, 7) + "eight\n9\n",
         "@@ -1,9 +1,9 @@\n-1\n+one\n 2\n 3\n 4\n 5\n 6\n 7\n-8\n+eight\n 9\n"},
        {"changes seven lines apart make two hunks", numbered(1, 12),
         "one\n" + numbered(2, 8) + "nine\n" + numbered(10, 12),
         "@@ -1,4 +1,4 @@\n-1\n+one\n 2\n 3\n 4\n@@ -6,7 +6,7 @@\n 6\n 7\n 8\n-9\n+nine\n 10\n 11\n"
         " 12\n"},
        {"a final line break lost", "a\nb\n", "a\nb",
         "@@ -1,2 +1,2 @@\n a\n-b\n+b\n\\ No newline at end of file\n"},
        {"a final line break gained", "a", "a\n",
         "@@ -1,1 +1,1 @@\n-a\n\\ No newline at end of file\n+a\n"},
        {"a carriage return", "a\r\nb\n", "a\nb\n", "@@ -1,2 +1,2 @@\n-a\xE2\x90\x8D\n+a\n b\n"},
        {"trailing blanks, not inner ones", "a b\n", "a b \t\n",
         "@@ -1,1 +1,1 @@\n-a b\n+a b\xC2\xB7\xE2\x90\x89\n"},
        {"NUL and bytes that are not UTF-8", std::string("x\0y\n", 4), "x\xFFy\xC3\n",
         "@@ -1,1 +1,1 @@\n-x\xE2\x90\x80y\n+x\\xFFy\\xC3\n"},
        {"valid UTF-8 stays as it is", "caf\xC3\xA9\n", "cafe\n",
         "@@ -1,1 +1,1 @@\n-caf\xC3\xA9\n+cafe\n"},
        {"a change inside a long common line", "same start X same end\n", "same start Y same end\n",
         "@@ -1,1 +1,1 @@\n-same start X same end\n+same start Y same end\n"},
    };
    // On failure the diff is printed a second time through escape_bytes, so that control pictures
    // and blanks can be told apart byte by byte.
    for (const Case& c : cases)
        EXPECT_EQ(unified_line_diff(c.before, c.after, "old", "new"), head + c.diff)
            << c.what << "\n" << escape_bytes(unified_line_diff(c.before, c.after, "old", "new"));
}

TEST(VisibleLine, CutsALineAtItsWidthAndCountsTheBytesLeftOut) {
    struct Row {
        const char* what;
        std::string line;
        std::size_t width;
        std::string shown;
    };
    // Widths count bytes of the shown text, while the note counts bytes of the input. A middle dot
    // takes 2 bytes, so after "abcd" the first trailing blank just fits in 6 and the second is
    // left out as 1 byte.
    const Row rows[] = {
        {"up to the width whole", "abcdef", 6, "abcdef"},
        {"past it cut", "abcdefgh", 6, "abcdef [... 2 bytes left out ...]"},
        {"a sequence that would pass the width is left out whole", "abcde\xC3\xA9", 6,
         "abcde [... 2 bytes left out ...]"},
        {"so is a control picture", "abcd\x1B", 6, "abcd [... 1 byte left out ...]"},
        {"the trailing blanks count as shown", "abcd  ", 6, "abcd\xC2\xB7 [... 1 byte left out ...]"},
        {"C1 controls as escapes", "a\xC2\x9B", 16, "a\\u{9b}"},
    };
    for (const Row& row : rows) {
        VisibleLineStyle style;
        style.width = row.width;
        EXPECT_EQ(visible_line(row.line, style), row.shown) << row.what;
    }
    // The documented width holds for a huge line.
    const std::string shown = visible_line(std::string(10'000'000, '\x1B'));
    // Each escape becomes a 3-byte picture, so 341 of them (1,023 bytes) fit in 1,024, and
    // 10,000,000 - 341 = 9,999,659 are left out. The note itself adds 33 bytes, within the 40
    // allowed.
    EXPECT_LE(shown.size(), visible_line_width + 40);
    EXPECT_TRUE(shown.ends_with(" [... 9999659 bytes left out ...]")) << shown.substr(shown.size() - 40);
}

TEST(VisibleLine, ShowsBytesThatAreNotUtf8AsTheReplacementCharacterWhenAsked) {
    VisibleLineStyle style;
    style.invalid_as_replacement = true;
    // The cut-off sequence of two bytes at the end gives one replacement character, but two \xNN
    // escapes in the default style.
    EXPECT_EQ(visible_line("x\xFFy\xE2\x82", style), "x\xEF\xBF\xBDy\xEF\xBF\xBD");
    EXPECT_EQ(visible_line("x\xFFy\xE2\x82"), "x\\xFFy\\xE2\\x82");
}

TEST(LineDiff, EqualTextsHaveNoDiff) {
    EXPECT_EQ(unified_line_diff("", "", "old", "new"), "");
    // Equal texts give an empty string without label lines, and a missing final line feed on both
    // sides is no difference.
    EXPECT_EQ(unified_line_diff("a\nb", "a\nb", "old", "new"), "");
}

TEST(LineDiff, ShowsAtMostTheLimitAndCountsTheRest) {
    LineDiffLimits limits;
    // The limit falls inside the first hunk's trailing context: 2 of its lines and all 5 of the
    // second hunk make the 7, and the second hunk's head is not printed.
    limits.shown_lines = 3;
    // Two hunks of five lines each: three shown, seven counted.
    EXPECT_EQ(unified_line_diff(numbered(1, 20), "one\n" + numbered(2, 19) + "twenty\n", "old",
                                "new", limits),
              std::string(head) + "@@ -1,4 +1,4 @@\n-1\n+one\n 2\n... 7 more lines of the diff left out\n");
    limits.shown_lines = 1;
    EXPECT_EQ(unified_line_diff("a\n", "b\n", "old", "new", limits),
              std::string(head) + "@@ -1,1 +1,1 @@\n-a\n... 1 more line of the diff left out\n");
}

TEST(LineDiff, PastTheEditBoundTheChangedMiddleIsOneCoarseHunk) {
    LineDiffLimits limits;
    // The unchanged b is then shown as removed and added again. The lines a and c remain context,
    // because the common start and end are set aside before the edit bound applies.
    limits.edit_distance = 3;  // the exact script needs 4
    EXPECT_EQ(unified_line_diff("a\n1\nb\n2\nc\n", "a\nx\nb\ny\nc\n", "old", "new", limits),
              std::string(head) + "@@ -1,5 +1,5 @@\n a\n-1\n-b\n-2\n+x\n+b\n+y\n c\n");
    limits.edit_distance = 4;
    EXPECT_EQ(unified_line_diff("a\n1\nb\n2\nc\n", "a\nx\nb\ny\nc\n", "old", "new", limits),
              std::string(head) + "@@ -1,5 +1,5 @@\n a\n-1\n+x\n b\n-2\n+y\n c\n");
}

TEST(LineDiff, FindsAShortestScriptAmongManyMatches) {
    // Myers' classic pair: seven lines apart, five edits.
    const std::string diff = unified_line_diff("a\nb\nc\na\nb\nb\na\n", "c\nb\na\nb\na\nc\n", "old", "new");
    std::size_t edits = 0;
    // Starting at the first line feed after "@@" keeps the "---" and "+++" label lines out of the
    // count.
    for (std::size_t at = diff.find("\n", diff.find("@@")); at != std::string::npos; at = diff.find('\n', at + 1))
        if (at + 1 < diff.size() && (diff[at + 1] == '-' || diff[at + 1] == '+')) ++edits;
    EXPECT_EQ(edits, 5u) << diff;
}

}  // namespace
}  // namespace runner
