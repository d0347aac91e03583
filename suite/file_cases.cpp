/*
 * Turns parsed case files into registry entries and runs them. Registration puts the cases in name
 * order, keeps them in one process-wide vector and gives their descriptors one shared function,
 * which finds its case again by the runner's current case name. A run checks for the golden files,
 * makes a home, runs the steps and then the main start in it, and compares the results.
 * Registration must be over before a case runs, since the vector has no lock.
 */
#include "suite/file_cases.hpp"

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>

#include "suite/checks.hpp"
#include "suite/project_paths.hpp"
#include "suite/sandbox.hpp"

namespace golden {

namespace {

// The registered file cases, by name; filled once before the run starts
// and only read from then on, like the registry they belong to.
std::vector<CaseFile>& registered_cases() {
    static std::vector<CaseFile> cases;
    return cases;
}

runner::SourceLocation at_line(const CaseFile& file_case, std::uint32_t line) {
    return runner::SourceLocation::at(file_case.shown_path.c_str(), line, 1);
}

// The words of a start as a reader would type them.
std::string shown_arguments(const CaseStart& start) {
    std::string shown;
    for (const std::string& argument : start.arguments) {
        if (!shown.empty()) shown += ' ';
        shown += argument;
    }
    return shown;
}

ToolCommand command_for(const CaseFile& file_case, const std::filesystem::path& home,
                        const CaseStart& start) {
    ToolCommand command = tool_command(home);
    for (const std::string& argument : start.arguments) command.arg(argument);
    // The case's own variables come last, so they win over the home's.
    for (const auto& variable : file_case.environment) command.environment.push_back(variable);
    command.standard_input = start.standard_input;
    return command;
}

// A missing golden file is the usual state of a new case: say how to make
// it, rather than only that it cannot be read.
void require_golden_file(const CaseFile& file_case, std::string_view extension,
                         runner::SourceLocation where) {
    // The extension is added to the whole base, not swapped in: v1.2 gives v1.2.stdout, where
    // replace_extension would drop the .2.
    std::filesystem::path path = file_case.golden_base;
    path += std::string(extension);
    std::error_code error;
    // Only a definite not_found counts as missing. Links are not followed, so a dangling one
    // counts as present, and a failed query passes here too, leaving the error to the check that
    // reads the file.
    if (std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found)
        return;
    runner::raise_failure("the golden file " + display_text(path) +
                              " does not exist: run the case once with GOLDEN_UPDATE=1 to write "
                              "its golden files, then review them (GOLDEN_UPDATE=1 ./run --exact " +
                              file_case.name + ")",
                          where);
}

void run_registered_case() {
    const std::string& name = runner::current_case_name();
    const std::vector<CaseFile>& cases = registered_cases();
    // Needs the vector sorted by name. The search gives the first name not less than the one
    // sought: b among a and c lands on c, hence the second comparison below.
    const auto found = std::lower_bound(cases.begin(), cases.end(), name,
                                        [](const CaseFile& c, const std::string& n) { return c.name < n; });
    if (found == cases.end() || found->name != name)
        runner::raise_failure("no case file is registered as " + name);
    run_case_file(*found);
}

// Takes no argument, so the case must come from the runner's current name. A failure leaves as an
// exception and never reaches the return.
runner::CaseResult registered_case() {
    run_registered_case();
    return std::nullopt;
}

}  // namespace

std::filesystem::path case_folder() {
    // A variable set to an empty string still counts as set and gives an empty path, not the
    // default.
    if (const std::optional<std::string> value = runner::env_var(cases_variable))
        return path_from_utf8(*value);
    return project_root() / "tests/golden/cases";
}

std::vector<runner::CaseDescriptor> register_file_cases(std::vector<CaseFile> cases) {
    const auto by_name = [](const CaseFile& a, const CaseFile& b) { return a.name < b.name; };
    // Read in name order already: sorting would only move them about.
    if (!std::is_sorted(cases.begin(), cases.end(), by_name))
        std::stable_sort(cases.begin(), cases.end(), by_name);
    registered_cases() = std::move(cases);
    std::vector<runner::CaseDescriptor> descriptors;
    descriptors.reserve(registered_cases().size());
    for (const CaseFile& file_case : registered_cases()) {
        runner::CaseDescriptor& descriptor = descriptors.emplace_back();
        descriptor.name = file_case.name;
        descriptor.source_path = file_case.shown_path;
        descriptor.start_line = file_case.line;
        descriptor.start_col = 1;
        descriptor.end_line = file_case.line;
        descriptor.end_col = 1;
        descriptor.kind = runner::CaseKind::Integration;
        descriptor.function.plain = registered_case;
    }
    return descriptors;
}

void run_case_file(const CaseFile& file_case) {
    const runner::SourceLocation case_line = at_line(file_case, file_case.line);
    // A malformed file is still registered and fails here, in its own case, before a home is made
    // or the tool started.
    if (file_case.problem)
        runner::raise_failure("malformed case file " + file_case.shown_path + ":" +
                                  std::to_string(file_case.line) + ": " + *file_case.problem,
                              case_line);
    // Shown with the captured output of a failing case, where it says what
    // the case was for.
    if (!file_case.description.empty()) runner::print_out(file_case.description + "\n");

    // Checked before anything runs, so a missing file is reported without waiting for the steps.
    // Update mode skips this because that run writes the files. Markers replace the stderr file.
    if (!golden_update_mode()) {
        require_golden_file(file_case, ".exitcode", case_line);
        if (file_case.check_stdout) require_golden_file(file_case, ".stdout", case_line);
        if (!file_case.stderr_markers) require_golden_file(file_case, ".stderr", case_line);
    }

    // One home serves the steps, the main start and the file checks, so what a step writes is
    // there for the next.
    const SandboxHome home = make_sandbox_home(case_line);
    for (std::size_t i = 0; i < file_case.steps.size(); ++i) {
        const CaseStep& step = file_case.steps[i];
        const runner::SourceLocation step_line = at_line(file_case, step.line);
        const std::string label = "step " + std::to_string(i + 1) + " (" + shown_arguments(step) + ")";
        const ToolResult result =
            run_tool(command_for(file_case, home.path(), step), label + " failed to start", step_line);
        if (result.timed_out)
            runner::raise_failure(label + " did not finish within the time limit", step_line);
        // A step without an expected code may end with any. The message carries stderr, as steps
        // are compared with no golden files.
        if (step.exit_code && exit_code_of(result) != *step.exit_code)
            runner::raise_failure(equality_message(std::to_string(exit_code_of(result)),
                                                   std::to_string(*step.exit_code),
                                                   label + " ended with another exit code") +
                                      "\nstderr: " + stderr_text(result),
                                  step_line);
    }

    const ToolResult result = run_tool(command_for(file_case, home.path(), file_case.start),
                                       "failed to run murl " + shown_arguments(file_case.start),
                                       case_line);
    // Names must start with golden_, whose length is cut off unseen: golden_help gives help. A
    // shorter name makes substr throw.
    const std::string stem = file_case.name.substr(std::string_view("golden_").size());
    check_exit_code_at(result, file_case.golden_base, stem, case_line);
    if (file_case.check_stdout) check_stdout_at(result, file_case.golden_base, case_line);
    // Markers take the place of the stderr golden file: each one is checked by itself, and an
    // empty list asks nothing.
    if (file_case.stderr_markers) {
        for (const std::string& marker : *file_case.stderr_markers)
            check_stderr_contains(result, marker,
                                  stem + " stderr should contain '" + marker + "', got: ", case_line);
    } else {
        check_stderr_at(result, file_case.golden_base, stem, case_line);
    }
    // Found and read from the home part by part, following no link the
    // tool may have made there: what a case checks is in its home, never
    // where a link points.
    const std::string home_text = utf8_text(home.path());
    for (const ExpectedHomeFile& file : file_case.files) {
        const runner::SourceLocation file_line = at_line(file_case, file.line);
        const std::filesystem::path path = home.path() / path_from_utf8(file.path);
        auto found = runner::find_below(home_text, file.path);
        if (!found)
            runner::raise_failure("Failed to look for " + display_text(path) + ": " +
                                      found.error().description(),
                                  file_line);
        // The parts tell where the link was met: for a/b/c with a link at a/b, the message names
        // a/b and adds the full path.
        if (found->kind == runner::EntryKind::link)
            runner::raise_failure(
                (found->parts == file.path ? "the home's " + file.path
                                           : "the home's " + found->parts + " (on the way to " +
                                                 file.path + ")") +
                    " is a symbolic link, which a case does not follow",
                file_line);
        if (found->kind == runner::EntryKind::missing)
            runner::raise_failure("assertion failed: the home holds " + file.path, file_line);
        // Without expected content, existence is enough: a folder of that name passes too.
        if (!file.content) continue;
        // The tool's file is read with the cap its streams have.
        auto bytes = runner::read_file_below(home_text, file.path, runner::ProcessCommand{}.output_limit);
        if (!bytes)
            runner::raise_failure("Failed to read " + display_text(path) + ": " +
                                      bytes.error().description(),
                                  file_line);
        if (*bytes != *file.content)
            runner::raise_failure(equality_message(runner::excerpt_text(*bytes), runner::excerpt_text(*file.content),
                                                   "content mismatch for " + file.path),
                                  file_line);
    }
}

}  // namespace golden
