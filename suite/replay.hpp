// Replay scripts for kept homes: with GOLDEN_KEEP_HOMES=1 every tool start
// a case makes in its home is recorded, and a kept home gets a script that
// repeats those starts in order, with the same program, arguments,
// environment additions, standard input and working directory.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "suite/tool_records.hpp"

namespace golden {

struct RecordedStart {
    std::string working_directory;  // UTF-8
    ToolCommand command;
};

// replay.sh: a POSIX shell script; each start through env, with its
// standard input bytes piped in by printf, or else from /dev/null; ends with
// the last start's exit status. A start with a NUL byte in a word is left
// out with a remark.
std::string replay_sh(std::string_view case_name, const std::vector<RecordedStart>& starts);

// replay.cmd: a cmd.exe script, read as UTF-8 (it sets the console's code
// page and puts it back at the end). Each start between setlocal and
// endlocal with its variables set in a form cmd cannot leave, its working
// folder entered, standard input from NUL (a start that read bytes gets a
// remark saying so), and its arguments quoted as the runner quotes them
// for the program and then escaped for cmd. A start that cmd cannot pass
// on unchanged (a line break, invalid UTF-8, an empty value) is left out
// with a remark and a line on standard error saying why.
std::string replay_cmd(std::string_view case_name, const std::vector<RecordedStart>& starts);

// The line that runs a cmd script at the path (UTF-8) from a cmd prompt,
// whatever characters the path holds: only a %NAME% in it that names a
// variable of the prompt's would be expanded, since a prompt knows no way
// of keeping % as it is.
std::string cmd_run_line(std::string_view script);

// The platform's script name (replay.sh or replay.cmd), its text, and the
// command that runs the script at the path.
std::string_view replay_script_name();
std::string replay_script(std::string_view case_name, const std::vector<RecordedStart>& starts);
std::string replay_run_command(const std::filesystem::path& script);

// Records the starts made with HOME set to this home from now on.
void begin_recording(const std::filesystem::path& home);

// Adds the start to its home's record, if that home is being recorded.
void record_start(const ToolCommand& command);

// Ends the home's record. With write, the script is written into the home
// and the line that runs it answered ("" when it could not be written).
std::string end_recording(const std::filesystem::path& home, std::string_view case_name,
                          bool write);

}  // namespace golden
