// Every runner option after parsing, and the parser's answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "runner/exec/outcome.hpp"

namespace runner {

enum class ReportFormat { Pretty, Terse, Json, Junit };
enum class ColorChoice { Auto, Always, Never };
enum class IgnoredMode { Normal, Include, Only };

struct RunOptions {
    ReportFormat format = ReportFormat::Pretty;
    ColorChoice color = ColorChoice::Auto;
    bool show_output = false;
    std::optional<TimeLimits> time_limits;
    bool no_capture = false;
    std::optional<std::string> logfile;  // a path, UTF-8
    bool list = false;
    std::vector<std::string> filters;
    bool exact = false;
    std::vector<std::string> skip;
    IgnoredMode ignored_mode = IgnoredMode::Normal;
    bool exclude_should_panic = false;
    bool bench = false;
    bool run_cases = true;
    std::optional<std::uint64_t> test_threads;
    bool fail_fast = false;
    bool force_run_in_process = false;
    bool shuffle = false;
    std::optional<std::uint64_t> shuffle_seed;
};

struct HelpShown {};
struct Rejected {
    std::string message;
};
using ParseOutcome = std::variant<HelpShown, Rejected, RunOptions>;

// Parses the process arguments (program name first). Writes the help text
// to standard output for HelpShown; malformed environment values are fatal.
ParseOutcome parse_run_options(const std::vector<std::string>& arguments);

// TEST_THREADS, else the processors available to the process (at least 1).
// A malformed TEST_THREADS is fatal.
std::uint64_t default_concurrency();

// The thread count in effect for a run.
std::uint64_t thread_count(const RunOptions& options);

}  // namespace runner
