// Tests only: a process command in one call, where the tests of process
// starts build many that differ in a field or two.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "runner/platform/process.hpp"

namespace runner::testing {

inline ProcessCommand command(std::string program, bool search_path, std::vector<std::string> arguments,
                              std::vector<std::pair<std::string, std::string>> environment = {}) {
    ProcessCommand made;
    made.program = std::move(program);
    made.search_path = search_path;
    made.arguments = std::move(arguments);
    made.environment = std::move(environment);
    return made;
}

}  // namespace runner::testing
