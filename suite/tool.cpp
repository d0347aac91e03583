#include "suite/tool.hpp"

#include "runner/exec/capture.hpp"
#include "runner/platform/process.hpp"
#include "suite/sandbox.hpp"
#include "suite/text.hpp"

namespace golden {

Environment sandbox_environment(const std::filesystem::path& home,
                                const std::filesystem::path& tool) {
    const std::string tool_text = slash_text(tool);
    return {
        {"HOME", utf8_text(home)},
        {"USERPROFILE", utf8_text(home)},
        {"VESK_HOME", utf8_text(home / ".vesk")},
        {"MURL", tool_text},
        {"LIVE", tool_text + " live"},
    };
}

ToolCommand tool_command(const std::filesystem::path& home) {
    const std::filesystem::path tool = tool_path();
    ToolCommand command;
    command.program = tool;
    command.environment = sandbox_environment(home, tool);
    return command;
}

std::string shell_quote(std::string_view text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

std::string shell_script(std::string_view before, std::string_view after) {
    return std::string(before) + shell_quote(slash_text(built_tool_path())) + std::string(after);
}

ToolCommand shell_command(const std::filesystem::path& home, std::string script) {
    ToolCommand command;
    command.program = "bash";
    command.search_path = true;
    command.arguments = {"-c", std::move(script)};
    command.environment = sandbox_environment(home, built_tool_path());
    return command;
}

runner::Expected<ToolResult> start_tool(const ToolCommand& command) {
    runner::ProcessCommand process;
    process.program = utf8_text(command.program);
    process.search_path = command.search_path;
    process.arguments = command.arguments;
    process.environment = command.environment;
    // The reader threads belong to the case: they take over its capture.
    const runner::CaptureTarget capture = runner::current_capture_target();
    auto finished = runner::run_process(process, [&capture] { runner::set_capture_target(&capture); });
    if (!finished) return finished.error();
    return ToolResult{finished->exit_code, std::move(finished->standard_output),
                      std::move(finished->standard_error)};
}

ToolResult run_tool(const ToolCommand& command, std::string_view expectation,
                    runner::SourceLocation where) {
    auto result = start_tool(command);
    if (!result) {
        const std::string& error = result.error().description();
        const bool not_found = command.search_path && error.starts_with("NotFound: ");
        runner::raise_failure(std::string(expectation) + ": " + error +
                                  std::string(not_found ? install_advice(command.program) : ""),
                              where);
    }
    return std::move(*result);
}

int exit_code_of(const ToolResult& result) { return result.exit_code.value_or(-1); }

std::string stderr_text(const ToolResult& result) { return utf8_lossy(result.standard_error); }

}  // namespace golden
