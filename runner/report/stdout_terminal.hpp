// The terminal over the real standard output, found through the terminal
// lookup.
#pragma once

#include <memory>

#include "runner/report/terminal.hpp"

namespace runner {

// The terminal for a run or a listing: a described terminal when a terminal
// description is found, else the console terminal. Never fails.
std::unique_ptr<Terminal> make_stdout_terminal();

}  // namespace runner
