// The POSIX parts of a process start that the run calls itself.
#include "runner/platform/process.hpp"

#include <csignal>
#include <string_view>

namespace runner {

void reset_child_exit_signal() { std::signal(SIGCHLD, SIG_DFL); }

std::string_view executable_suffix() { return ""; }

}  // namespace runner
