/*
 * Pins both duration formats with tables of inputs and exact texts.
 */
#include "runner/report/text.hpp"

#include <gtest/gtest.h>

namespace runner {
namespace {

using namespace std::chrono_literals;

// The 1ns row guards against exponent notation, and the whole seconds against a trailing ".0".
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

// 1234ms and 1236ms fall on either side of the midpoint, so cutting off digits instead of rounding
// would fail the second.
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
