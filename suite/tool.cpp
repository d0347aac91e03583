#include "suite/tool.hpp"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>

#include "runner/suite_api.hpp"
#include "suite/explain.hpp"
#include "suite/project_paths.hpp"
#include "suite/replay.hpp"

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
    command.program = utf8_text(tool);
    command.environment = sandbox_environment(home, tool);
    return command;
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

std::variant<std::optional<std::chrono::nanoseconds>, std::string> tool_time_limit() {
    const std::optional<std::string> value = runner::env_var(tool_timeout_variable);
    if (!value) return std::optional<std::chrono::nanoseconds>();
    if (const auto limit = parse_seconds(*value)) return limit;
    return "the environment variable " + std::string(tool_timeout_variable) + " holds `" + *value +
           "`, but it should be a positive number of seconds";
}

std::string timed_out_message(std::chrono::nanoseconds limit) {
    const std::int64_t per_second = 1'000'000'000;
    std::string text = std::to_string(limit.count() / per_second);
    if (const std::int64_t part = limit.count() % per_second; part != 0) {
        std::string fraction = std::to_string(part);
        fraction.insert(0, 9 - fraction.size(), '0');
        fraction.erase(fraction.find_last_not_of('0') + 1);
        text += "." + fraction;
    }
    text += limit == std::chrono::seconds(1) ? " second" : " seconds";
    return "the tool did not finish within " + text + " and was stopped";
}

namespace {

// A start the run's shutdown stopped says nothing of the tool, so its case
// must neither be judged nor update a golden file nor keep its home: the
// case waits here for the process to end, as the cases the shutdown never
// started do. Its home stays registered and goes with the others at exit.
// Every shutdown ends the process (an interrupt, or the exit after a
// fail-fast end), so the wait is never long.
[[noreturn]] void wait_for_the_end_of_the_run() {
    struct Never {
        std::mutex lock;
        std::condition_variable never_notified;
    };
    // Never destroyed: static destructors run while this thread waits.
    static Never& never = *std::make_unique<Never>().release();
    std::unique_lock guard(never.lock);
    for (;;) never.never_notified.wait(guard);
}

}  // namespace

runner::Expected<ToolResult> start_tool(const ToolCommand& command) {
    record_start(command);
    const auto limit = tool_time_limit();
    if (const auto* malformed = std::get_if<std::string>(&limit)) return runner::IoError(*malformed);
    runner::ProcessCommand process = command;
    if (const auto& set = std::get<std::optional<std::chrono::nanoseconds>>(limit)) process.time_limit = set;
    auto finished = runner::run_process(process);
    if (finished && finished->stopped) wait_for_the_end_of_the_run();
    // Past output capture, in one write, as the other lines about a case's
    // home: what the tool left running was stopped, so that nothing writes
    // into the home once its case has ended.
    if (finished && finished->left_running > 0)
        (void)runner::write_stderr(left_running_line(runner::current_case_name(), finished->left_running) + "\n");
    if (finished && finished->timed_out)
        return runner::IoError(timed_out_message(*process.time_limit) + stopped_output(*finished));
    return finished;
}

ToolResult run_tool(const ToolCommand& command, std::string_view expectation,
                    runner::SourceLocation where) {
    std::optional<runner::Expected<ToolResult>> started;
    try {
        started.emplace(start_tool(command));
    } catch (const std::bad_alloc&) {
        runner::raise_failure(std::string(expectation) + ": out of memory", where);
    }
    auto& result = *started;
    if (!result) {
        const std::string& error = result.error().description();
        const bool not_found = command.search_path && error.starts_with("NotFound: ");
        runner::raise_failure(std::string(expectation) + ": " + error +
                                  std::string(not_found ? install_advice(command.program) : "") +
                                  explain_start_failure(command),
                              where);
    }
    return std::move(*result);
}
}  // namespace golden
