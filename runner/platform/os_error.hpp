// The diagnostic form of a system error: kind, system code and message.
#pragma once

#include <string_view>
#include <system_error>

#include "runner/io_error.hpp"

namespace runner {

// For example "NotFound: No such file or directory (os error 2)", followed
// by ", path: " and the path when one is given. The code is the system's
// own: an errno value on POSIX, a Win32 error code on Windows.
IoError os_error(int code, std::string_view path = {});

// The same for an errno value, on every platform (on Windows, the C
// runtime's codes).
IoError errno_error(int error_number, std::string_view path = {});

// The same for an error of the standard library: errno values in the
// generic category, the system's own codes in the system category.
IoError os_error(const std::error_code& error, std::string_view path = {});

}  // namespace runner
