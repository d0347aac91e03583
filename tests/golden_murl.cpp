// The golden cases: each runs murl in a fresh home and holds its exit code,
// standard error markers and, where it matters, its standard output or files
// against the golden expectations of the tool's project.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <vector>

#include "runner/entry.hpp"
#include "runner/suite_api.hpp"
#include "suite/checks.hpp"
#include "suite/file_cases.hpp"
#include "suite/sandbox.hpp"
#include "suite/tool.hpp"
#include "suite/variables.hpp"

// A named namespace, not an anonymous one: a failure's backtrace can name
// only the functions the program exports, and the case bodies are the
// frames a reader looks for there.
namespace golden_cases {

using namespace golden;

void golden_list_empty() {
    const SandboxHome home = make_sandbox_home();
    const ToolResult result =
        run_tool(tool_command(home.path()).arg("list"), "failed to run murl.sh list");
    check_exit_code(result, "list_empty");
    check_stdout(result, "list_empty");
    check_stderr_contains(result, "No online listeners. Pass --all to include offline.",
                          "list_empty stderr should contain the LIST-05 hint, got: ");
}

void golden_unknown_cmd() {
    const SandboxHome home = make_sandbox_home();
    const ToolResult result =
        run_tool(tool_command(home.path()).arg("foobar"), "failed to run murl.sh foobar");
    check_exit_code(result, "unknown_cmd");
    check_stderr_contains(result, "foobar",
                          "unknown_cmd stderr should mention 'foobar', got: ");
    check_stderr_contains(result, "Usage:", "unknown_cmd stderr should contain 'Usage:', got: ");
}

void golden_stop_nonexistent() {
    const SandboxHome home = make_sandbox_home();
    const ToolResult result = run_tool(tool_command(home.path()).arg("stop").arg("nosuchid"),
                                       "failed to run murl.sh stop nosuchid");
    check_exit_code(result, "stop_nonexistent");
    check_stderr_contains(result, "STOPPED:nosuchid",
                          "stop_nonexistent stderr should contain 'STOPPED:nosuchid', got: ");
}

void golden_cleanup_session_empty() {
    const SandboxHome home = make_sandbox_home();
    const ToolResult result = run_tool(tool_command(home.path()).arg("cleanup-session"),
                                       "failed to run murl.sh cleanup-session");
    check_exit_code(result, "cleanup_session_empty");
}

void golden_session_resume_empty() {
    const SandboxHome home = make_sandbox_home();
    const ToolResult result = run_tool(tool_command(home.path()).arg("session-resume"),
                                       "failed to run murl.sh session-resume");
    check_exit_code(result, "session_resume_empty");
}

void golden_setup() {
    const SandboxHome home = make_sandbox_home();
    const ToolResult result = run_tool(tool_command(home.path()).arg("setup").arg("testid"),
                                       "failed to run murl.sh setup testid");
    check_exit_code(result, "setup");
    check_stderr_contains(result, "READY:testid",
                          "setup stderr should contain 'READY:testid', got: ");
    check_exists(home.path() / ".vesk/murlery/testid/ready",
                 "home.path().join(\".vesk/murlery/testid/ready\").exists()");
}

void golden_deliver() {
    const SandboxHome home = make_sandbox_home();
    // Only a setup that cannot start matters; its answers are the tool's own.
    (void)run_tool(tool_command(home.path()).arg("setup").arg("recvr"), "setup recvr failed");
    const ToolResult result = run_tool(
        shell_command(home.path(),
                      shell_script("echo 'hello world' | ", " deliver recvr senderid")),
        "deliver failed");
    check_exit_code(result, "deliver");
    check_stderr_contains(result, "SENT:recvr", "deliver stderr should contain 'SENT:recvr', got: ");
    // Tidying up is best effort: even a stop that cannot start is no failure.
    (void)start_tool(tool_command(home.path()).arg("stop").arg("recvr"));
}

void golden_deliver_no_target() {
    const SandboxHome home = make_sandbox_home();
    const ToolResult result = run_tool(
        shell_command(home.path(), shell_script("echo 'msg' | ", " deliver nosuchid fromid")),
        "deliver_no_target failed");
    check_exit_code(result, "deliver_no_target");
    check_stderr_contains(result, "NO_PERCH:nosuchid",
                          "deliver_no_target stderr should contain 'NO_PERCH:nosuchid', got: ");
}

void golden_stop_all() {
    const SandboxHome home = make_sandbox_home();
    const ToolResult result = run_tool(tool_command(home.path()).arg("stop").arg("--all"),
                                       "failed to run murl.sh stop --all");
    check_exit_code(result, "stop_all");
}

// A registered case runs its body; a failed check inside never returns.
template <void (*body)()>
runner::CaseResult registered() {
    body();
    return std::nullopt;
}

}  // namespace golden_cases

namespace {

using namespace golden_cases;

runner::CaseDescriptor golden_case(const char* name, std::uint32_t line,
                                   runner::CaseResult (*function)()) {
    runner::CaseDescriptor descriptor;
    descriptor.name = name;
    descriptor.source_path = "tests\\golden_murl.cpp";
    descriptor.start_line = line;
    descriptor.start_col = 4;
    descriptor.end_line = line;
    descriptor.end_col = 4 + static_cast<std::uint32_t>(descriptor.name.size());
    descriptor.kind = runner::CaseKind::Integration;
    descriptor.function.plain = function;
    return descriptor;
}

}  // namespace

// In byte-wise name order. The array takes its size from the list, so a new
// case is one line here (and its function above).
const auto registry = std::to_array<runner::CaseDescriptor>({
    golden_case("golden_cleanup_session_empty", 161, registered<golden_cleanup_session_empty>),
    golden_case("golden_deliver", 219, registered<golden_deliver>),
    golden_case("golden_deliver_no_target", 265, registered<golden_deliver_no_target>),
    golden_case("golden_list_empty", 88, registered<golden_list_empty>),
    golden_case("golden_session_resume_empty", 176, registered<golden_session_resume_empty>),
    golden_case("golden_setup", 195, registered<golden_setup>),
    golden_case("golden_stop_all", 296, registered<golden_stop_all>),
    golden_case("golden_stop_nonexistent", 139, registered<golden_stop_nonexistent>),
    golden_case("golden_unknown_cmd", 113, registered<golden_unknown_cmd>),
});

int main(int argc, char** argv) {
    // A value the suite's own variables do not take ends the program before
    // anything runs: one plain line, as it is no crash.
    if (const auto malformed = golden::malformed_variable()) {
        (void)runner::write_stderr(*malformed + "\n");
        return 101;
    }
    const std::optional<runner::Partition> partition = golden::partition_from_environment();
    // The case files join the compiled cases, in one name order.
    std::vector<runner::CaseDescriptor> cases(registry.begin(), registry.end());
    for (runner::CaseDescriptor& file_case :
         golden::register_file_cases(golden::read_case_folder(golden::case_folder())))
        cases.push_back(std::move(file_case));
    std::stable_sort(cases.begin(), cases.end(),
                     [](const auto& a, const auto& b) { return a.name < b.name; });
    return runner::run_main(argc, argv, cases, partition);
}
