/*
 * Picks a warn and a critical limit by the kind of case, compares run times with them, and prints
 * a time in seconds.
 */
#include "runner/time_limits.hpp"

#include <cstdio>

namespace runner {

TimeThreshold TimeLimits::threshold_for(CaseKind kind) const {
    switch (kind) {
        case CaseKind::Unit: return unit;
        case CaseKind::Integration: return integration;
        case CaseKind::Doc: return doc;
        case CaseKind::Unknown: break;
    }
    // Unknown breaks out of the switch to here: warn at 60 seconds, critical at 120.
    return {long_running_period, 2 * long_running_period};
}

bool TimeLimits::is_warn(const CaseDescriptor& descriptor, Duration exec_time) const {
    return exec_time >= threshold_for(descriptor.kind).warn;
}

bool TimeLimits::is_critical(const CaseDescriptor& descriptor, Duration exec_time) const {
    return exec_time >= threshold_for(descriptor.kind).critical;
}

std::string format_case_time(Duration exec_time) {
    // Half a millisecond is added because the division truncates: 1,499,999 ns becomes 1 ms,
    // 1,500,000 ns becomes 2.
    const auto millis = (exec_time.count() + 500'000) / 1'000'000;
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%03llds", static_cast<long long>(millis / 1000),
                  static_cast<long long>(millis % 1000));
    return text;
}

}  // namespace runner
