#include "suite/replay.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include "runner/suite_api.hpp"
#include "suite/project_paths.hpp"

namespace golden {

namespace {

// The starts of the homes being recorded, by home path (UTF-8). Cases run
// on threads of their own, so one lock guards them all.
class StartRecords {
public:
    // Never destroyed, as the homes' own registry: cases left running may
    // reach it while the process ends.
    static StartRecords& instance() {
        static StartRecords& records = *std::make_unique<StartRecords>().release();
        return records;
    }

    void begin(const std::string& home) {
        std::lock_guard guard(lock_);
        starts_[home];
    }

    void add(const std::string& home, RecordedStart start) {
        std::lock_guard guard(lock_);
        if (const auto found = starts_.find(home); found != starts_.end())
            found->second.push_back(std::move(start));
    }

    std::vector<RecordedStart> end(const std::string& home) {
        std::lock_guard guard(lock_);
        const auto found = starts_.find(home);
        if (found == starts_.end()) return {};
        std::vector<RecordedStart> starts = std::move(found->second);
        starts_.erase(found);
        return starts;
    }

private:
    std::mutex lock_;
    std::map<std::string, std::vector<RecordedStart>> starts_;
};

std::string home_of(const ToolCommand& command) {
    for (const auto& [name, value] : command.environment) {
        if (name == "HOME") return value;
    }
    return {};
}

// A program run directly is never looked up on PATH, even without a slash.
std::string direct_program(const ToolCommand& command) {
    if (command.search_path || command.program.find_first_of("/\\") != std::string::npos ||
        command.program.empty())
        return command.program;
    return "./" + command.program;
}

// The program as cmd must name it: one run directly never found on PATH,
// as in direct_program.
std::string cmd_program(const ToolCommand& command) {
    if (command.search_path || command.program.find_first_of("/\\") != std::string::npos ||
        command.program.empty())
        return command.program;
    return ".\\" + command.program;
}

// Whether cmd would run a command of its own for the program name: it
// knows its commands by the name up to a dot, slash or bracket too
// ("echo.exe" echoes ".exe"). A name with a folder never is one.
bool is_cmd_command(std::string_view program) {
    if (program.find_first_of("\\/:") != std::string_view::npos) return false;
    std::string name(program.substr(0, program.find_first_of(".,;=+[]()")));
    for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    static constexpr std::string_view commands[] = {
        "assoc", "break", "call",  "cd",   "chdir",  "cls",  "color",   "copy",     "date",  "del",
        "dir",   "echo",  "endlocal", "erase", "exit", "for", "ftype", "goto", "if", "md",
        "mkdir", "mklink", "move", "path", "pause", "popd", "prompt", "pushd", "rd", "rem",
        "ren",   "rename", "rmdir", "set", "setlocal", "shift", "start", "time", "title", "type",
        "ver",   "verify", "vol"};
    for (const std::string_view command : commands) {
        if (name == command) return true;
    }
    return false;
}

// Whether a byte is a control character other than a tab: a line break
// would end a script's line early and start one of its own, and cmd gives
// others (such as ^Z) meanings of its own.
bool is_control(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\t') || byte == 0x7f;
}

// The text with control characters shown as ?, for a script's comment
// line: a line break there would start a line of its own.
std::string comment_text(std::string_view text) {
    std::string shown(text);
    for (char& c : shown) {
        if (is_control(c)) c = '?';
    }
    return shown;
}

bool holds_nul(const RecordedStart& start) {
    const auto nul = [](std::string_view text) { return text.find('\0') != std::string_view::npos; };
    if (nul(start.working_directory) || nul(start.command.program)) return true;
    for (const std::string& argument : start.command.arguments) {
        if (nul(argument)) return true;
    }
    for (const auto& [name, value] : start.command.environment) {
        if (nul(name) || nul(value)) return true;
    }
    return false;
}

// Text as cmd must read it in a batch file to see it unchanged, given
// whether cmd's own quoting is open where the text starts: % doubled
// everywhere (cmd expands variables before it looks at quotes), and each
// of &|<>^() taken literally with a caret where no quote is open. cmd opens
// and closes its quoting at every ", whatever the program does with it
// later, so the state follows every quote of the text.
std::string cmd_escaped(std::string_view text, bool quoted = false) {
    std::string escaped;
    for (const char c : text) {
        if (c == '"') quoted = !quoted;
        if (c == '%') {
            escaped += "%%";
            continue;
        }
        if (!quoted && std::string_view("&|<>^()").find(c) != std::string_view::npos) escaped += '^';
        escaped += c;
    }
    return escaped;
}

// Why a text cannot be written into a cmd script, or "" when it can: cmd
// reads whole lines of UTF-8 text, and a start takes UTF-16 text.
std::string cmd_refusal(std::string_view what, std::string_view text) {
    if (!runner::is_valid_utf8(text)) return std::string(what) + " is not valid UTF-8";
    for (const char c : text) {
        if (is_control(c)) return std::string(what) + " holds a line break or another control character";
    }
    return {};
}

// Why a start cannot be replayed by cmd, or "" when it can.
std::string cmd_start_refusal(const RecordedStart& start) {
    const ToolCommand& command = start.command;
    if (std::string why = cmd_refusal("the program name", command.program); !why.empty()) return why;
    // The program name knows no escapes, and no file name holds a quote;
    // the runner refuses such a start too.
    if (command.program.find('"') != std::string::npos) return "the program name holds a quote";
    if (command.search_path && is_cmd_command(command.program))
        return "the program name is also one of cmd's own commands";
    for (std::size_t i = 0; i < command.arguments.size(); ++i) {
        const std::string why = cmd_refusal("argument " + std::to_string(i + 1), command.arguments[i]);
        if (!why.empty()) return why;
    }
    if (std::string why = cmd_refusal("the working folder", start.working_directory); !why.empty()) return why;
    if (start.working_directory.find('"') != std::string::npos) return "the working folder holds a quote";
    for (const auto& [name, value] : command.environment) {
        const std::string variable = "the variable " + comment_text(name);
        if (name.empty() || name.find_first_of("=\"") != std::string::npos)
            return "the variable name \"" + comment_text(name) + "\" is empty or holds = or a quote";
        if (std::string why = cmd_refusal(variable, name + value); !why.empty()) return why;
        // set "NAME=" removes the variable: cmd cannot make it empty.
        if (value.empty()) return variable + " is empty, which cmd cannot set";
    }
    return {};
}

// The bytes as a printf format that writes exactly them: letters, digits
// and blanks as they are, every other byte (quotes, %, backslashes, line
// breaks, NUL) as its three-digit octal escape, all inside single quotes.
std::string printf_format(std::string_view bytes) {
    std::string format = "'";
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
            (byte >= '0' && byte <= '9') || byte == ' ') {
            format += c;
        } else {
            format += '\\';
            format += static_cast<char>('0' + (byte >> 6));
            format += static_cast<char>('0' + ((byte >> 3) & 7));
            format += static_cast<char>('0' + (byte & 7));
        }
    }
    return format + "'";
}

}  // namespace

std::string replay_sh(std::string_view case_name, const std::vector<RecordedStart>& starts) {
    std::string script = "#!/bin/sh\n# The tool starts of " + comment_text(case_name) +
                         ", in order; the status is the last one's.\nstatus=0\n";
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const RecordedStart& start = starts[i];
        // A NUL ends every word a program is given: there is no passing it.
        if (holds_nul(start)) {
            const std::string number = std::to_string(i + 1);
            script += "# Start " + number + " is left out: a word of it holds a NUL byte.\n"
                      "echo 'replay.sh: start " + number + " is left out, since no program can be given a NUL byte.' >&2\n"
                      "status=1\n";
            continue;
        }
        script += "cd " + shell_quote(start.working_directory) + " && ";
        if (!start.command.standard_input.empty())
            script += "printf " + printf_format(start.command.standard_input) + " | ";
        script += "env";
        for (const auto& [name, value] : start.command.environment)
            script += " " + shell_quote(name + "=" + value);
        script += " " + shell_quote(direct_program(start.command));
        for (const std::string& argument : start.command.arguments)
            script += " " + shell_quote(argument);
        script += start.command.standard_input.empty() ? " </dev/null\nstatus=$?\n" : "\nstatus=$?\n";
    }
    return script + "exit $status\n";
}

std::string replay_cmd(std::string_view case_name, const std::vector<RecordedStart>& starts) {
    // cmd reads each line of a script in the console's code page when it
    // comes to it: the lines after chcp are read as UTF-8, as they are
    // written. The code page found first is put back at the end.
    std::string script =
        "@echo off\r\n"
        "setlocal DisableDelayedExpansion\r\n"
        "set \"golden_code_page=\"\r\n"
        "for /f \"tokens=2 delims=:.\" %%c in ('chcp') do set \"golden_code_page=%%c\"\r\n"
        "chcp 65001 >nul 2>&1\r\n"
        "rem The tool starts of " + cmd_escaped(comment_text(case_name), true) +
        ", in order; the status is the last one's.\r\n"
        "set status=0\r\n";
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const RecordedStart& start = starts[i];
        const std::string number = std::to_string(i + 1);
        if (const std::string why = cmd_start_refusal(start); !why.empty()) {
            script += "rem Start " + number + " is left out: " + why + ".\r\n";
            script += "echo replay.cmd: start " + number + " is left out, since cmd cannot pass it on unchanged. 1>&2\r\n";
            script += "set status=1\r\n";
            continue;
        }
        // cmd has no way to write arbitrary bytes into a pipe.
        if (!start.command.standard_input.empty())
            script += "rem Start " + number + " read bytes on its standard input, which this script does not give it.\r\n";
        // The script's own variables are not the tool's.
        script += "setlocal\r\nset \"status=\"\r\nset \"golden_code_page=\"\r\n";
        // set takes what lies between the first quote and the last one, so
        // a quote in the value cannot end it; cmd's quoting starts open
        // after the first quote.
        for (const auto& [name, value] : start.command.environment)
            script += "set \"" + cmd_escaped(name + "=" + value + "\"", true) + "\r\n";
        // The redirection first: after the command line, an argument that
        // leaves cmd's quoting open would take it in as text. The program
        // name in quotes, as it may always be: cmd then splits it nowhere
        // and takes none of its characters for its own. The arguments as
        // the runner quotes them, then escaped for cmd in one run, since
        // cmd's quoting goes on from one argument into the next.
        std::string arguments;
        for (const std::string& argument : start.command.arguments)
            arguments += " " + runner::quote_command_line_argument(std::string_view(argument));
        script += "cd /d \"" + cmd_escaped(start.working_directory, true) + "\" && <NUL \"" +
                  cmd_escaped(cmd_program(start.command), true) + "\"" + cmd_escaped(arguments);
        script += "\r\nendlocal & set status=%errorlevel%\r\n";
    }
    return script + "if defined golden_code_page chcp %golden_code_page% >nul 2>&1\r\nexit /b %status%\r\n";
}

std::string cmd_run_line(std::string_view script) {
    // With /s, cmd drops the first and the last quote of what follows /c and
    // runs the rest, "PATH": quoted there, where none of its characters
    // count. The prompt that reads this line sees the path between two
    // pairs of quotes, that is outside its quoting: its specials taken
    // literally with a caret.
    std::string escaped;
    for (const char c : script) {
        if (std::string_view("&|<>^()").find(c) != std::string_view::npos) escaped += '^';
        escaped += c;
    }
    return "cmd /s /c \"\"" + escaped + "\"\"";
}

void begin_recording(const std::filesystem::path& home) {
    StartRecords::instance().begin(utf8_text(home));
}

void record_start(const ToolCommand& command) {
    std::error_code error;
    const std::filesystem::path here = std::filesystem::current_path(error);
    StartRecords::instance().add(home_of(command), {error ? "." : utf8_text(here), command});
}

std::string end_recording(const std::filesystem::path& home, std::string_view case_name,
                          bool write) {
    const std::vector<RecordedStart> starts = StartRecords::instance().end(utf8_text(home));
    if (!write) return {};
    const std::filesystem::path script = home / replay_script_name();
    if (!runner::write_whole_file(utf8_text(script), replay_script(case_name, starts))) return {};
    return replay_run_command(script);
}

}  // namespace golden
