// Golden cases written as files: one TOML file per case, read at run time,
// with its golden files beside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "suite/case_file_folder.hpp"
#include "suite/tool.hpp"

namespace golden {

// One start of the tool: its arguments, standard input and the line of the
// file that names it.
struct CaseStart {
    std::vector<std::string> arguments;
    std::string standard_input;
    std::uint32_t line = 0;
};

// A start made before the case's own, in the same home.
struct CaseStep : CaseStart {
    // The exit code the step must end with; none takes any.
    std::optional<int> exit_code = 0;
};

struct ExpectedHomeFile {
    std::string path;  // relative to the home, with "/"
    std::optional<std::string> content;
    std::uint32_t line = 0;
};

struct CaseFile {
    std::string name;                // "golden_" + the file's stem
    std::string shown_path;          // its path in messages and reports
    std::filesystem::path golden_base;  // beside the file: + ".exitcode" and so on
    std::uint32_t line = 1;          // of the case's own start
    std::string description;
    Environment environment;
    std::vector<CaseStep> steps;
    CaseStart start;
    bool check_stdout = true;
    // The markers standard error must hold; none compares it exactly.
    std::optional<std::vector<std::string>> stderr_markers;
    std::vector<ExpectedHomeFile> files;
    // For a file that could not be read as a case: "what is wrong", at
    // `line` of the file; the case fails with it.
    std::optional<std::string> problem;
};

// The deepest its tables, arrays and dotted keys may nest together: the
// format needs four levels, and the parser recurses once for each.
inline constexpr std::size_t max_case_file_nesting = 64;

// The case that the text of the file at `path` describes, or the case that
// fails with the file's first problem.
CaseFile parse_case_file(const std::filesystem::path& path, std::string_view text);

// Every "*.toml" file in the folder (not below it), in name order. A
// folder that does not exist holds none; a file that cannot be read is a
// case that fails saying why.
std::vector<CaseFile> read_case_folder(const std::filesystem::path& folder);

}  // namespace golden
