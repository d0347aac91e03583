// The listing, written through a given reporter (the public list_cases
// makes the listing reporter over standard output).
#pragma once

#include <span>

#include "runner/case.hpp"
#include "runner/io_error.hpp"
#include "runner/options.hpp"
#include "runner/report/reporter.hpp"

namespace runner {

Status list_cases(const RunOptions& options, std::span<const CaseDescriptor> run_list,
                  Reporter& reporter);

}  // namespace runner
