#include "suite/replay.hpp"

#include "suite/project_paths.hpp"
#include "suite/tool_records.hpp"

namespace golden {

std::string_view replay_script_name() { return "replay.sh"; }

std::string replay_script(std::string_view case_name, const std::vector<RecordedStart>& starts) {
    return replay_sh(case_name, starts);
}

// The path's own bytes, whatever they are: a name shown as U+FFFD would
// name no file.
std::string replay_run_command(const std::filesystem::path& script) {
    return "sh " + shell_quote(utf8_text(script));
}

}  // namespace golden
