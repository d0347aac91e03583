// GOLDEN_EXPLAIN=1: a readable explanation after a failure's exact message,
// for the person who has to find out what went wrong. Each function answers
// the text to append (led by a blank line), or nothing when the variable
// does not ask for it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "suite/tool_records.hpp"

namespace golden {

// The golden file's path as reports show it: relative to the project root,
// with forward slashes (tests/golden/murl/list_empty.stdout).
std::string shown_golden_path(const std::filesystem::path& path);

// The line diff from the golden file to murl's standard output.
std::string explain_stdout(std::string_view expected, std::string_view actual,
                           const std::filesystem::path& golden_file);

// "murl exited with 3; tests/golden/murl/NAME.exitcode holds 2".
std::string explain_exit_code(const ToolResult& result, std::int32_t expected,
                              const std::filesystem::path& golden_file);

// The marker looked for and the last lines of standard error.
std::string explain_missing_marker(const ToolResult& result, std::string_view marker);

// "CASE: stopped N processes the tool left running", the line written on
// standard error when a start left processes running.
std::string left_running_line(std::string_view case_name, std::size_t count);

// How many processes the tool left running when it ended, which were
// stopped: a failure may come from them.
std::string explain_left_running(const ToolResult& result);

// The program a start tried and where its path came from.
std::string explain_start_failure(const ToolCommand& command);

// The temporary folder the homes go into, the variable that named it, and
// whether it exists and is a folder.
std::string explain_home_failure();

// What a tool stopped at its time limit had written: the last lines of
// each stream, led by a line feed. Always given: a stopped tool has no
// other trace.
std::string stopped_output(const ToolResult& result);

// The last lines the text ends with (at most `lines`), each led by "  "
// and shown by runner::visible_line, so at most runner::visible_line_width
// bytes long; bytes that are not UTF-8 as \xNN, or as U+FFFD when asked.
std::string last_lines(std::string_view text, std::size_t lines,
                       bool invalid_as_replacement = false);

// The variables that name the temporary folder, in the order the system
// reads them, and what it takes when none is set.
std::vector<const char*> temp_folder_variables();
std::string_view temp_folder_fallback();

}  // namespace golden
