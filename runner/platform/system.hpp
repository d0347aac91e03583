// What the process learns from the system: its arguments, environment
// variables and the processors it may use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace runner {

// An argument that cannot be turned into text.
struct InvalidArgument {
    std::size_t index = 0;  // 0 is the program name
    std::string shown;      // its bytes in a readable, escaped form
};

// The arguments as UTF-8, program name first. POSIX takes argv and checks
// that every argument is valid UTF-8; Windows reads the wide command line.
std::variant<std::vector<std::string>, InvalidArgument> collect_arguments(int argc, char** argv);

// The variable's value, when it exists and its value is valid text (UTF-8
// on POSIX; convertible UTF-16 on Windows). An empty value is a value.
std::optional<std::string> env_var(const char* name);

// The logical processors available to this process, at least 1.
std::uint64_t available_processors();

}  // namespace runner
