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
        std::string out = "x";
        append_code_point_escape(out, code_point);
        EXPECT_EQ(out, std::string("x") + escape);
    }
}

TEST(EscapeBytes, KeepsPrintableAsciiAndShowsEveryOtherByteInHex) {
    EXPECT_EQ(escape_bytes("ab\xff\"\\\n"), "ab\\xff\\\"\\\\\\x0a");
    EXPECT_EQ(escape_bytes(std::string("\0\x1f ~\x7f\x80", 6)), "\\x00\\x1f ~\\x7f\\x80");
}

}  // namespace
}  // namespace runner
