// What the process learns from the system: environment variables and the
// processors it may use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace runner {

// The variable's value, when it exists and its value is valid text (UTF-8
// on POSIX; convertible UTF-16 on Windows). An empty value is a value.
std::optional<std::string> env_var(const char* name);

// The logical processors available to this process, at least 1.
std::uint64_t available_processors();

}  // namespace runner
