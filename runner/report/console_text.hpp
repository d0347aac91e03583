// The pieces that the pretty and terse reports have in common.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/case.hpp"
#include "runner/exec/run_state.hpp"
#include "runner/report/reporter.hpp"
#include "runner/selection.hpp"

namespace runner {

// "name: test\n"
std::string listing_line(const CaseDescriptor& descriptor, std::string_view kind_word);

// The count line that ends a pretty listing, with its leading empty line
// when anything was listed.
std::string listing_count_text(const DiscoveryCounts& counts);

// "\nrunning 9 tests\n", with " (shuffle seed: N)" before the line feed
// when shuffling.
std::string run_start_text(std::size_t count, std::optional<std::uint64_t> shuffle_seed);

// The warning for a case that has been running for over the long-running
// period.
std::string timed_out_text(const CaseDescriptor& descriptor);

// A titled section: the blocks of every entry that printed something, then
// the names of all entries in byte order. With `visible_controls` (the
// report goes to a terminal) the captured output is shown by
// terminal_visible, so that no escape sequence a tool wrote reaches the
// terminal; otherwise it is written as it was captured, decoded as UTF-8.
Status write_results_section(ReportOutput& output, const std::vector<CaseWithOutput>& entries,
                             std::string_view title, bool visible_controls = false);

// "\ntest result: ok. 9 passed; ...; finished in 0.84s\n\n", with only the
// result word coloured.
Status write_summary_line(ReportOutput& output, bool use_color, const RunState& state);

}  // namespace runner
