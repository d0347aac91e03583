// The reporters of each report format, chosen by the format's row.
#pragma once

#include <cstdint>
#include <memory>

#include "runner/exec/events.hpp"
#include "runner/options.hpp"
#include "runner/report/reporter.hpp"

namespace runner {

// The reporter of a run, for the format, the colour rule and the number of
// cases that run at once (the caller's to work out).
std::unique_ptr<Reporter> make_run_reporter(const RunOptions& options, std::uint64_t threads,
                                            ReportOutput output);
// The reporter of a listing (never coloured).
std::unique_ptr<Reporter> make_listing_reporter(const RunOptions& options, ReportOutput output);

}  // namespace runner
