/*
 * Pins down how a case's time is printed and where the default limits begin to count, with values
 * at or next to the edges.
 */
#include "runner/time_limits.hpp"

#include <gtest/gtest.h>

namespace runner {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

TEST(FormatCaseTime, RoundsToTheNearestMillisecond) {
    // The two values around 1.5 ms are one nanosecond apart and round differently; 61 seconds
    // shows that minutes are not split off.
    const std::pair<nanoseconds, const char*> cases[] = {
        {milliseconds(503), "0.503s"},   {milliseconds(52), "0.052s"},
        {milliseconds(1204), "1.204s"},  {nanoseconds(0), "0.000s"},
        {nanoseconds(1'499'999), "0.001s"}, {nanoseconds(1'500'000), "0.002s"},
        {milliseconds(61'000), "61.000s"},
    };
    for (const auto& [time, text] : cases) EXPECT_EQ(format_case_time(time), text);
}

TEST(TimeLimits, ThresholdsIncludeTheirBoundary) {
    TimeLimits limits;
    CaseDescriptor integration;
    integration.kind = CaseKind::Integration;
    // 499 and 500 ms lie on either side of the warn default, 999 and 1000 of the critical one.
    EXPECT_FALSE(limits.is_warn(integration, milliseconds(499)));
    EXPECT_TRUE(limits.is_warn(integration, milliseconds(500)));
    EXPECT_FALSE(limits.is_critical(integration, milliseconds(999)));
    EXPECT_TRUE(limits.is_critical(integration, milliseconds(1000)));

    // Unknown has no field of its own in TimeLimits, so these limits come from
    // long_running_period.
    CaseDescriptor unknown;
    unknown.kind = CaseKind::Unknown;
    EXPECT_FALSE(limits.is_warn(unknown, std::chrono::seconds(59)));
    EXPECT_TRUE(limits.is_warn(unknown, std::chrono::seconds(60)));
    EXPECT_TRUE(limits.is_critical(unknown, std::chrono::seconds(120)));
}

}  // namespace
}  // namespace runner
