#include "runner/platform/os_error.hpp"

namespace runner {

// errno values are the system's own codes here.
IoError os_error(int code, std::string_view path) { return errno_error(code, path); }

}  // namespace runner
