// Where a terminal's bytes go: standard output in the program, a buffer in
// a test.
#pragma once

#include <functional>
#include <string_view>

#include "runner/io_error.hpp"

namespace runner {

using ByteSink = std::function<Status(std::string_view)>;

}  // namespace runner
