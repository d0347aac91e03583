// Text forms shared by the report formats.
#pragma once

#include <string>
#include <string_view>

#include "runner/exec/outcome.hpp"

namespace runner {

// Valid UTF-8 comes back unchanged; each maximal invalid subsequence
// becomes one U+FFFD, so the result is always valid UTF-8.
std::string decode_utf8_lossy(std::string_view bytes);

// Seconds as the shortest decimal that reads back as the same double, in
// positional notation: 2 seconds give "2", half a second "0.5".
std::string format_seconds_shortest(Duration duration);

// Seconds with exactly two decimals, as the summary line shows the run time.
std::string format_seconds_two_decimals(Duration duration);

}  // namespace runner
