// Starting the tool under test and what comes back from it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runner/exec/failure.hpp"
#include "runner/io_error.hpp"

namespace golden {

using Environment = std::vector<std::pair<std::string, std::string>>;

// A prepared start of an outside program; run once with run_tool.
struct ToolCommand {
    std::filesystem::path program;
    bool search_path = false;  // a bare name found the platform's usual way
    std::vector<std::string> arguments;
    Environment environment;  // set on top of the inherited one

    ToolCommand& arg(std::string argument) {
        arguments.push_back(std::move(argument));
        return *this;
    }
};

struct ToolResult {
    std::optional<int> exit_code;  // none when killed by a signal
    std::string standard_output;
    std::string standard_error;
};

// HOME, USERPROFILE, VESK_HOME, MURL and LIVE for a start of tool in home.
Environment sandbox_environment(const std::filesystem::path& home,
                                const std::filesystem::path& tool);

// A direct start of tool_path() in the home; the case adds the arguments.
ToolCommand tool_command(const std::filesystem::path& home);

// text inside single quotes for the shell, so that spaces and shell
// characters stay part of the one word.
std::string shell_quote(std::string_view text);

// before + the built tool's slash text, quoted for the shell, + after.
std::string shell_script(std::string_view before, std::string_view after);

// bash -c script in the home; MURL and LIVE name the built tool, whatever
// MURL_BINARY says.
ToolCommand shell_command(const std::filesystem::path& home, std::string script);

// Starts the command, drains both output streams and waits for its end;
// answers the error of a start that failed, without failing the case.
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

// The exit code, or -1 for a tool that ended without one.
int exit_code_of(const ToolResult& result);

// Standard error as text, invalid UTF-8 shown as U+FFFD.
std::string stderr_text(const ToolResult& result);

}  // namespace golden
