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
// the last start's exit status.
std::string replay_sh(std::string_view case_name, const std::vector<RecordedStart>& starts);

// replay.cmd: a cmd.exe script; each start between setlocal and endlocal
// with its variables set, its command line quoted for the program and then
// escaped for cmd, standard input from NUL (a start that read bytes gets a
// remark saying so).
std::string replay_cmd(std::string_view case_name, const std::vector<RecordedStart>& starts);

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
