// The records of a tool start, and what is read from them without starting
// anything: the command, its result, the time limit's variable and values.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runner/suite_api.hpp"

namespace golden {

using Environment = std::vector<std::pair<std::string, std::string>>;

// A prepared start of an outside program (the program as UTF-8 text); run
// once with run_tool.
struct ToolCommand : runner::ProcessCommand {
    ToolCommand& arg(std::string argument) {
        arguments.push_back(std::move(argument));
        return *this;
    }
};

using ToolResult = runner::ProcessResult;

// The variable that limits every tool start, in seconds.
inline constexpr const char* tool_timeout_variable = "GOLDEN_TOOL_TIMEOUT";

// A positive decimal number of seconds, fractions allowed ("2", "0.5",
// ".25", "10."), as a duration of at least one nanosecond; none for
// anything else. Values beyond a billion seconds count as a billion.
std::optional<std::chrono::nanoseconds> parse_seconds(std::string_view text);

// text inside single quotes for the shell, so that spaces and shell
// characters stay part of the one word.
std::string shell_quote(std::string_view text);

// The exit code, or -1 for a tool that ended without one.
int exit_code_of(const ToolResult& result);

// Standard error as a failure message quotes it: invalid UTF-8 shown as
// U+FFFD, and past runner::excerpt_limit only its start and end.
std::string stderr_text(const ToolResult& result);

// Whether standard error, read as stderr_text reads it but whole, holds
// the marker; without decoding it unless the marker needs that.
bool stderr_holds(const ToolResult& result, std::string_view marker);

}  // namespace golden
