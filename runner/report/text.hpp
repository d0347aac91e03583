// Text forms shared by the report formats.
#pragma once

#include <string>

#include "runner/exec/outcome.hpp"

namespace runner {

// Seconds as the shortest decimal that reads back as the same double, in
// positional notation: 2 seconds give "2", half a second "0.5".
std::string format_seconds_shortest(Duration duration);

// Seconds with exactly two decimals, as the summary line shows the run time.
std::string format_seconds_two_decimals(Duration duration);

}  // namespace runner
