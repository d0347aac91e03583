// Stack backtraces of the current thread, as the failure report shows them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "runner/case.hpp"

namespace runner {

// Return addresses of the current thread's frames, innermost first.
std::vector<std::uintptr_t> capture_backtrace();

// "stack backtrace:" and one line per frame. The full form shows every
// frame with its address and module. The short form shows the frames
// below the innermost frame of a function in `report_functions` (the
// failure machinery) down to the case function, and ends with a hint.
std::string format_backtrace(const std::vector<std::uintptr_t>& frames, bool full,
                             std::initializer_list<std::uintptr_t> report_functions);

// Calls the case function. Its frame marks where a short backtrace ends.
CaseResult call_case_function(const CaseFunction& function);

// The start address of a function, to compare with the frames' symbols.
template <class F>
std::uintptr_t function_address(F* function) {
    return reinterpret_cast<std::uintptr_t>(function);
}

}  // namespace runner
