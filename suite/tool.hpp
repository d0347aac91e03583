// Starting the tool under test and what comes back from it.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "runner/suite_api.hpp"
#include "suite/tool_records.hpp"

namespace golden {

// The time limit of every tool start from GOLDEN_TOOL_TIMEOUT: none when
// unset, else the limit or the message that says the value is malformed.
std::variant<std::optional<std::chrono::nanoseconds>, std::string> tool_time_limit();

// The diagnostic of a start stopped at its time limit.
std::string timed_out_message(std::chrono::nanoseconds limit);

// HOME, USERPROFILE, VESK_HOME, MURL and LIVE for a start of tool in home.
Environment sandbox_environment(const std::filesystem::path& home,
                                const std::filesystem::path& tool);

// A direct start of tool_path() in the home; the case adds the arguments.
ToolCommand tool_command(const std::filesystem::path& home);

// before + the built tool's slash text, quoted for the shell, + after.
std::string shell_script(std::string_view before, std::string_view after);

// bash -c script in the home; MURL and LIVE name the built tool, whatever
// MURL_BINARY says.
ToolCommand shell_command(const std::filesystem::path& home, std::string script);

// Starts the command, drains both output streams and waits for its end,
// within the time limit when one is set; answers the error of a start that
// failed or was stopped at the limit (with the last lines it wrote), without
// failing the case. Recorded for a replay when its home keeps one. A start
// that the run's shutdown stopped (fail-fast, interrupt) never returns: the
// case ends with the process, unjudged.
runner::Expected<ToolResult> start_tool(const ToolCommand& command);

// Starts the command, drains both output streams and waits for its end.
// A start that fails fails the case with expectation + ": " + the error,
// followed by install_advice for a program that was looked up by name and
// not found.
ToolResult run_tool(const ToolCommand& command, std::string_view expectation,
                    runner::SourceLocation where = runner::SourceLocation::current());

// What to do about a missing program that was looked up by name, led by
// "; ", or nothing. Only Windows has something to say: it comes without
// bash, and the shell cases need one.
std::string_view install_advice(const std::filesystem::path& program);
}  // namespace golden
