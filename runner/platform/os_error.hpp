// The diagnostic form of a system error: kind, system code and message.
#pragma once

#include <string_view>

#include "runner/io_error.hpp"

namespace runner {

// For example "NotFound: No such file or directory (os error 2)", followed
// by ", path: " and the path when one is given.
IoError os_error(int code, std::string_view path = {});

}  // namespace runner
