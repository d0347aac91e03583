/*
 * Answers the platform's replay questions with the cmd forms, leaving all quoting to the shared
 * writers.
 */
#include "suite/replay.hpp"

#include "suite/project_paths.hpp"

namespace golden {

std::string_view replay_script_name() { return "replay.cmd"; }

std::string replay_script(std::string_view case_name, const std::vector<RecordedStart>& starts) {
    return replay_cmd(case_name, starts);
}

std::string replay_run_command(const std::filesystem::path& script) {
    // Passed unescaped: cmd_run_line itself turns "a & b" into "a ^& b".
    return cmd_run_line(display_text(script));
}

}  // namespace golden
