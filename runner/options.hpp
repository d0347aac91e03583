// Every runner option after parsing, and the parser's answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "runner/time_limits.hpp"

namespace runner {

enum class ReportFormat { Pretty, Terse, Json, Junit };
enum class ColorChoice { Auto, Always, Never };
enum class IgnoredMode { Normal, Include, Only };

// The index-th (1-based) of count parts of the selection, for splitting a
// run over several machines.
struct Partition {
    std::uint64_t index = 1;
    std::uint64_t count = 1;
    bool operator==(const Partition&) const = default;
};

// "K/N" in plain decimal digits with 1 <= K <= N; none for anything else.
std::optional<Partition> parse_partition(std::string_view text);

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
    std::optional<Partition> partition;
};

// The parser's answers besides the options (see option_parser.hpp).
struct HelpShown {};
struct Rejected {
    std::string message;
};

}  // namespace runner
