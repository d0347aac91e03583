/*
 * Runs the number parser over two tables, one of texts that must give a value and one of texts
 * that must give an error, whose message is compared too.
 */
#include "runner/text/number.hpp"

#include <gtest/gtest.h>

#include <string>

namespace runner {
namespace {

TEST(NumberSyntax, AcceptsAnOptionalPlusAndDigitsUpTo64Bits) {
    // Leading zeros do not count towards the limit: the last text has 21 digits, yet its value is
    // exactly the 64-bit maximum.
    const std::pair<const char*, std::uint64_t> cases[] = {
        {"0", 0},
        {"4", 4},
        {"+4", 4},
        {"00", 0},
        {"+0", 0},
        {"007", 7},
        {"18446744073709551615", 18446744073709551615ULL},
        {"+018446744073709551615", 18446744073709551615ULL},
    };
    for (const auto& [text, value] : cases) {
        const auto parsed = parse_number(text);
        // Fatal on purpose: a row that came back as an error ends the test here, where std::get
        // would otherwise throw.
        ASSERT_TRUE(std::holds_alternative<std::uint64_t>(parsed)) << text;
        EXPECT_EQ(std::get<std::uint64_t>(parsed), value) << text;
    }
}

TEST(NumberSyntax, TheFirstProblemFromTheLeftIsTheReason) {
    // In the row that ends in x after 21 digits, the twentieth digit already overflows, so the x
    // is never read.
    const std::pair<const char*, const char*> cases[] = {
        {"", "cannot parse integer from empty string"},
        {"+", "invalid digit found in string"},
        {"-", "invalid digit found in string"},
        {"-1", "invalid digit found in string"},
        {"++1", "invalid digit found in string"},
        {"4x", "invalid digit found in string"},
        {" 4", "invalid digit found in string"},
        {"4 ", "invalid digit found in string"},
        {"1_000", "invalid digit found in string"},
        {"\xd9\xa4", "invalid digit found in string"},  // ARABIC-INDIC DIGIT FOUR
        {"18446744073709551616", "number too large to fit in target type"},
        {"99999999999999999999", "number too large to fit in target type"},
        // The overflow is met before the bad character that follows it.
        {"184467440737095516160x", "number too large to fit in target type"},
        // A bad character before the overflow wins.
        {"1x8446744073709551616", "invalid digit found in string"},
    };
    for (const auto& [text, reason] : cases) {
        const auto parsed = parse_number(text);
        ASSERT_TRUE(std::holds_alternative<NumberError>(parsed)) << '"' << text << '"';
        // One side is a string_view, so the characters are compared and not the pointers.
        EXPECT_EQ(reason_text(std::get<NumberError>(parsed)), reason) << '"' << text << '"';
    }
}

}  // namespace
}  // namespace runner
