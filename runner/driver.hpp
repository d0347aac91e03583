// The assembling layer between the entry and the runner: it parses the
// options, chooses the reporter, builds the plan and hands them down to the
// listing or the run loop, then maps the answer to the exit status. With
// the entry, it is the only place that ends the process: the layers below
// answer values.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "runner/case.hpp"
#include "runner/options.hpp"

namespace runner {

inline constexpr int exit_success = 0;
inline constexpr int exit_failure = 101;

// Lists or runs the cases of the run list as the arguments (program name
// first, as text) ask. Answers the exit status.
// A partition, when given, narrows the selection to that part.
int drive(const std::vector<std::string>& arguments, std::span<const CaseDescriptor> run_list,
          std::optional<Partition> partition = std::nullopt);

using ParseOutcome = std::variant<HelpShown, Rejected, RunOptions>;

// Parses the arguments against the process environment. Writes the help
// text for HelpShown, and the deprecation warning of --logfile: on standard
// error for the json and junit formats, whose standard output is a document
// for programs to read, else on standard output. A malformed environment
// value ends the process.
ParseOutcome parse_run_options(const std::vector<std::string>& arguments);

// TEST_THREADS, else the processors available to the process (at least 1).
// A malformed TEST_THREADS ends the process.
std::uint64_t default_concurrency();

// The number of cases that run at once.
std::uint64_t thread_count(const RunOptions& options);

}  // namespace runner
