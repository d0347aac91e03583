// The listing: the selected cases through a reporter's listing operations,
// and one line each in the log file when the options name one.
#pragma once

#include <span>

#include "runner/case.hpp"
#include "runner/exec/events.hpp"
#include "runner/io_error.hpp"
#include "runner/options.hpp"

namespace runner {

// Answers the first input/output error of the report or the log file; a
// log file that cannot be made fails before anything is written.
Status list_cases(const RunOptions& options, std::span<const CaseDescriptor> run_list,
                  Reporter& reporter);

}  // namespace runner
