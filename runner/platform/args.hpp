// The process arguments as text.
#pragma once

#include <cstddef>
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

}  // namespace runner
