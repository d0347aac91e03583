#include "runner/text/escape.hpp"

#include <gtest/gtest.h>

namespace runner {
namespace {

TEST(CodePointEscape, WritesLowerCaseHexWithoutLeadingZeros) {
    const std::pair<char32_t, const char*> rows[] = {
        {0x0, "\\u{0}"},         {0x1B, "\\u{1b}"},       {0x7F, "\\u{7f}"},
        {0xD800, "\\u{d800}"},   {0xFEFF, "\\u{feff}"},   {0xFFFE, "\\u{fffe}"},
        {0x10000, "\\u{10000}"}, {0x10FFFF, "\\u{10ffff}"},
    };
    for (const auto& [code_point, escape] : rows) {
        // The "x" already in the string shows that the helper appends and does not overwrite.
        std::string out = "x";
        append_code_point_escape(out, code_point);
        EXPECT_EQ(out, std::string("x") + escape);
    }
}

TEST(EscapeBytes, KeepsPrintableAsciiAndShowsEveryOtherByteInHex) {
    EXPECT_EQ(escape_bytes("ab\xff\"\\\n"), "ab\\xff\\\"\\\\\\x0a");
    // The explicit length is needed because a NUL would otherwise end the literal. Space and ~ are
    // the two ends of printable ASCII, so both borders are checked.
    EXPECT_EQ(escape_bytes(std::string("\0\x1f ~\x7f\x80", 6)), "\\x00\\x1f ~\\x7f\\x80");
}

TEST(TerminalVisible, ShowsEveryControlATerminalWouldActOnAndKeepsTheText) {
    // ␛ U+241B, ␇ U+2407, ␍ U+240D, ␡ U+2421, ␀ U+2400, ␈ U+2408.
    struct Row {
        const char* what;
        std::string bytes;
        std::string shown;
    };
    // Some literals are split after a hex escape because the escape would otherwise swallow a
    // following hex digit: "\x1Bb" would be read as one escape.
    const Row rows[] = {
        {"a lone escape", "a\x1B" "b", "a\xE2\x90\x9B" "b"},
        {"a colour sequence (CSI SGR)", "\x1B[31mred\x1B[0m",
         "\xE2\x90\x9B[31mred\xE2\x90\x9B[0m"},
        {"a window title (OSC ended by BEL)", "\x1B]0;owned\x07",
         "\xE2\x90\x9B]0;owned\xE2\x90\x87"},
        {"a carriage return that would overwrite the line", "ok\rFAILED", "ok\xE2\x90\x8D" "FAILED"},
        {"DEL, NUL and backspace", std::string("a\x7F\0\x08", 4),
         "a\xE2\x90\xA1\xE2\x90\x80\xE2\x90\x88"},
        {"C1 controls as UTF-8 (CSI, OSC)", "\xC2\x9B" "31m\xC2\x9D", "\\u{9b}31m\\u{9d}"},
        {"a raw C1 byte is no UTF-8", "\x9B" "31m", "\xEF\xBF\xBD" "31m"},
        {"line feeds and tabs are kept", "a\tb\nc\n", "a\tb\nc\n"},
        {"valid multibyte text is kept", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xC2\xA0",
         "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xC2\xA0"},
        {"a control picture in the text stays as it is", "\xE2\x90\x9B", "\xE2\x90\x9B"},
    };
    for (const Row& row : rows) EXPECT_EQ(terminal_visible(row.bytes), row.shown) << row.what;
}

}  // namespace
}  // namespace runner
