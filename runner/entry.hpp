// The program entry: arguments in, exit status out.
#pragma once

#include <span>

#include "runner/case.hpp"

namespace runner {

// Parses the command line, then lists or runs the registered cases.
// Answers the process exit status (0, or 101).
int run_main(int argc, char** argv, std::span<const CaseDescriptor> registry);

}  // namespace runner
