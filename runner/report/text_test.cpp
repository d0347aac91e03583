#include "runner/report/text.hpp"

#include <gtest/gtest.h>

namespace runner {
namespace {

using namespace std::chrono_literals;

const std::string replacement = "\xEF\xBF\xBD";

TEST(DecodeUtf8Lossy, KeepsValidTextAndReplacesEachMaximalInvalidPart) {
    const std::pair<std::string, std::string> rows[] = {
        {"", ""},
        {"plain ascii", "plain ascii"},
        {std::string("nul\0inside", 10), std::string("nul\0inside", 10)},
        {"\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBF \xF4\x8F\xBF\xBF",
         "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBF \xF4\x8F\xBF\xBF"},
        {"\xff", replacement},
        {"\x80", replacement},
        {"a\xC3", "a" + replacement},
        // A truncated sequence is one replacement; the byte that broke it
        // starts afresh.
        {"\xE2\x82x", replacement + "x"},
        {"\xF0\x9F\x98" "A", replacement + "A"},
        // Overlong forms, surrogates and code points above U+10FFFF: every
        // byte on its own.
        {"\xC0\xAF", replacement + replacement},
        {"\xE0\x80\x80", replacement + replacement + replacement},
        {"\xED\xA0\x80", replacement + replacement + replacement},
        {"\xF4\x90\x80\x80", replacement + replacement + replacement + replacement},
    };
    for (const auto& [bytes, text] : rows) EXPECT_EQ(decode_utf8_lossy(bytes), text) << bytes;
}

TEST(FormatSecondsShortest, WritesTheShortestPositionalForm) {
    const std::pair<Duration, const char*> rows[] = {
        {0ns, "0"},
        {1s, "1"},
        {2s, "2"},
        {500ms, "0.5"},
        {250ms, "0.25"},
        {100ms, "0.1"},
        {840ms, "0.84"},
        {1ns, "0.000000001"},
        {1'234'567'891ns, "1.234567891"},
        {3600s, "3600"},
        {123s + 456ns, "123.000000456"},
    };
    for (const auto& [duration, text] : rows) EXPECT_EQ(format_seconds_shortest(duration), text);
}

TEST(FormatSecondsTwoDecimals, RoundsToHundredths) {
    const std::pair<Duration, const char*> rows[] = {
        {0ns, "0.00"}, {840ms, "0.84"}, {1234ms, "1.23"}, {1236ms, "1.24"}, {61s, "61.00"},
    };
    for (const auto& [duration, text] : rows) {
        EXPECT_EQ(format_seconds_two_decimals(duration), text);
    }
}

}  // namespace
}  // namespace runner
