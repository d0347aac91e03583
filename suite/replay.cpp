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

// One argument as the Windows C runtime reads a command line back:
// backslashes doubled only before a quote, quotes escaped.
std::string windows_argument(std::string_view text) {
    if (!text.empty() && text.find_first_of(" \t\"") == std::string_view::npos)
        return std::string(text);
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (const char c : text) {
        if (c == '\\') {
            ++backslashes;
        } else if (c == '"') {
            quoted.append(2 * backslashes + 1, '\\');
            backslashes = 0;
        } else {
            backslashes = 0;
        }
        quoted += c;
    }
    quoted.append(backslashes, '\\');
    return quoted + "\"";
}

// A command line as cmd.exe must see it to pass it on unchanged: % doubled
// everywhere, and outside cmd's own quoted stretches its special characters
// taken literally with ^.
std::string cmd_escaped(std::string_view line) {
    std::string escaped;
    bool quoted = false;
    for (const char c : line) {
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
    std::string script = "#!/bin/sh\n# The tool starts of " + std::string(case_name) +
                         ", in order; the status is the last one's.\nstatus=0\n";
    for (const RecordedStart& start : starts) {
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
    std::string script = "@echo off\r\nrem The tool starts of " + std::string(case_name) +
                         ", in order; the status is the last one's.\r\nsetlocal DisableDelayedExpansion\r\n";
    for (const RecordedStart& start : starts) {
        std::string line = windows_argument(start.command.program);
        for (const std::string& argument : start.command.arguments)
            line += " " + windows_argument(argument);
        if (line.find_first_of("\r\n") != std::string::npos) {
            script += "rem A start whose command line holds a line break cannot be written here.\r\n";
            continue;
        }
        // cmd has no way to write arbitrary bytes into a pipe.
        if (!start.command.standard_input.empty())
            script += "rem The next start read bytes on its standard input, which this script does not give it.\r\n";
        script += "setlocal\r\n";
        script += "cd /d \"" + cmd_escaped(start.working_directory) + "\"\r\n";
        for (const auto& [name, value] : start.command.environment)
            script += "set \"" + cmd_escaped(name) + "=" + cmd_escaped(value) + "\"\r\n";
        script += cmd_escaped(line) + " <NUL\r\n";
        script += "endlocal & set status=%errorlevel%\r\n";
    }
    return script + "exit /b %status%\r\n";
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
