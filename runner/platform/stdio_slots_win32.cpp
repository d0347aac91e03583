// Windows hands out no standard stream slot to files the program opens: a
// closed standard output stays closed, and writes to it keep failing.
#include "runner/platform/stdio.hpp"

namespace runner {

void hold_closed_standard_streams() {}

}  // namespace runner
