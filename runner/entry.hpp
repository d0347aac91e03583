// The program entry: arguments in, exit status out.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "runner/case.hpp"
#include "runner/options.hpp"

namespace runner {

// Parses the command line, then lists or runs the registered cases, or
// only those of the partition when one is given. Two cases of one name end
// the program at once, naming both. Answers the process exit status (0, or
// 101).
// "two cases are named NAME: SOURCE:LINE and SOURCE:LINE" for the first
// name that two cases share, in registry order; none when all differ.
std::optional<std::string> duplicate_name_message(std::span<const CaseDescriptor> registry);

int run_main(int argc, char** argv, std::span<const CaseDescriptor> registry,
             std::optional<Partition> partition = std::nullopt);

}  // namespace runner
