// Every runner option after parsing, and the parser's answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "runner/time_limits.hpp"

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

// The parser's answers besides the options (see option_parser.hpp).
struct HelpShown {};
struct Rejected {
    std::string message;
};

}  // namespace runner
