// The Windows parts of a process start that the run calls itself.
#include "runner/platform/process.hpp"

#include <string_view>

namespace runner {

void reset_child_exit_signal() {}

std::string_view executable_suffix() { return ".exe"; }

}  // namespace runner
