// The replay script run by the interpreter it is written for (sh, or cmd
// under Windows and Wine), from the line the program prints for it: the
// tool gets exactly the words, variables and working folder the runner gave
// it, and nothing else runs.
#include "suite/replay.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "runner/platform/testing/platform.hpp"
#include "runner/platform/testing/test_folder.hpp"
#include "runner/suite_api.hpp"
#include "suite/project_paths.hpp"

namespace golden {
namespace {

namespace fs = std::filesystem;

// What each script must neither split, join nor act on: blanks, quotes in
// odd and even numbers, backslashes before a quote and at the end, the
// characters cmd and sh act on, attempts to make a marker file, non-ASCII
// and nothing at all.
const std::vector<std::string> all_hostile_words = {
    "plain", "", "two  words", " ", "\t", "\"", "\"\"\"", "a\"b", "say \"hi\" &type nul>golden_marker",
    "\\", "\\\"", "a\\\\\"b", "trailing\\", "trailing\\\\", "\\\\server\\share\\", "50%", "%PATH%",
    "%%PATH%%", "%~dp0", "%1", "!PATH!", "^", "a^^b^", "&", "|", "<", ">", "(", ")", "a&&b||c",
    "&type nul>golden_marker&", "\"&type nul>golden_marker&\"", "odd \" &type nul>golden_marker",
    "\"\\\"&type nul>golden_marker", ";: >golden_marker;", "$(: >golden_marker)", "`: >golden_marker`",
    "'", "'\\''", "$HOME", "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80",
};

// Folder names the same: those that both systems allow, and on POSIX also
// quotes, backslashes and the redirections.
std::vector<std::string> hostile_folders() {
    std::vector<std::string> names = {"a b", "&(x)^ a", "%PATH%!%~dp0%", "caf\xc3\xa9 \xe6\x97\xa5",
                                      "'; touch golden_marker; `touch golden_marker` & echo injected"};
    if (!runner::testing::windows) names.push_back("q\"uote\\ <|> \"&type nul>golden_marker");
    return names;
}

#ifdef _WIN32

// tests/windows/process_child.cpp, built beside this program: its modes
// args, env, cwd, line and exit show what a start was given.
std::string probe_program() {
    wchar_t self[MAX_PATH * 2];
    const fs::path path(std::wstring(self, ::GetModuleFileNameW(nullptr, self, MAX_PATH * 2)));
    return utf8_text(path.parent_path() / "process_child.exe");
}

ToolCommand probe(std::vector<std::string> mode_and_arguments) {
    ToolCommand command;
    command.program = probe_program();
    command.arguments = std::move(mode_and_arguments);
    return command;
}

struct Ran {
    int exit_code = -1;
    std::string standard_output;
    std::string standard_error;
};

std::string whole_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The printed line as a prompt runs it: a cmd that parses the line as its
// own, given raw (the runner's starts quote each argument for the C
// runtime, which cmd does not read). Its two streams go to files.
Ran run_printed_line(const std::string& line, const fs::path& folder) {
    Ran ran;
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const fs::path out = folder / "out.txt";
    const fs::path err = folder / "err.txt";
    HANDLE files[2];
    for (int i = 0; i < 2; ++i) {
        files[i] = ::CreateFileW((i == 0 ? out : err).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable,
                                 CREATE_ALWAYS, 0, nullptr);
        if (files[i] == INVALID_HANDLE_VALUE) return ran;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = files[0];
    startup.hStdError = files[1];
    std::wstring command_line = L"cmd.exe /d /c " + path_from_utf8(line).wstring();
    PROCESS_INFORMATION started{};
    const bool ok = ::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                     &startup, &started);
    ::CloseHandle(files[0]);
    ::CloseHandle(files[1]);
    if (!ok) return ran;
    ::WaitForSingleObject(started.hProcess, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(started.hProcess, &code);
    ::CloseHandle(started.hThread);
    ::CloseHandle(started.hProcess);
    ran.exit_code = static_cast<int>(code);
    ran.standard_output = whole_file(out);
    ran.standard_error = whole_file(err);
    return ran;
}

std::string folder_text(const fs::path& folder) { return utf8_text(folder); }

// Whether cmd reads the script as the UTF-8 it is. Windows' cmd reads each
// line in the console's code page, which the script sets to UTF-8. Wine's
// reads every line in the system's OEM code page, whatever chcp says, and
// that is UTF-8 only under a locale that has no other:
// tests/windows/replay_utf8_test.py runs this test in one.
bool cmd_reads_utf8() {
    const bool wine = ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    return !wine || ::GetOEMCP() == CP_UTF8;
}

// A %NAME% that names no variable stays as it is at a cmd prompt.
fs::path hostile_home(const fs::path& root) {
    return root / path_from_utf8("home & (1) ^ %golden_unset% caf\xc3\xa9");
}

#else

// The probe's modes as /bin/sh runs them, the same as process_child's.
constexpr const char* probe_script = R"sh(
case "$1" in
args) shift; for argument; do printf '%s\0' "$argument"; done ;;
env) shift; for name; do eval "printf '%s=%s\n' \"\$name\" \"\${$name-unset}\""; done ;;
cwd) pwd -P ;;
exit) exit "$2" ;;
*) exit 98 ;;
esac
)sh";

ToolCommand probe(std::vector<std::string> mode_and_arguments) {
    ToolCommand command;
    command.program = "/bin/sh";
    command.arguments = {"-c", probe_script, "probe"};
    command.arguments.insert(command.arguments.end(), mode_and_arguments.begin(), mode_and_arguments.end());
    return command;
}

struct Ran {
    int exit_code = -1;
    std::string standard_output;
    std::string standard_error;
};

// The printed line as a shell runs it.
Ran run_printed_line(const std::string& line, const fs::path&) {
    ToolCommand command;
    command.program = "/bin/sh";
    command.arguments = {"-c", line};
    auto result = runner::run_process(command);
    if (!result) return {};
    return {result->exit_code.value_or(-1), result->standard_output, result->standard_error};
}

std::string folder_text(const fs::path& folder) { return utf8_text(fs::canonical(folder)); }

bool cmd_reads_utf8() { return true; }

// With a byte that is no UTF-8, which the printed line keeps as it is.
fs::path hostile_home(const fs::path& root) {
    return root / "home ' $(: >golden_marker) caf\xc3\xa9\xff";
}

#endif

RecordedStart start_in(const fs::path& folder, ToolCommand command) {
    return {utf8_text(folder), std::move(command)};
}

bool marker_made(const fs::path& root) {
    std::error_code error;
    if (fs::exists(fs::current_path() / "golden_marker", error)) return true;
    for (auto entry = fs::recursive_directory_iterator(root, error); !error && entry != fs::end(entry);
         entry.increment(error)) {
        if (entry->path().filename() == "golden_marker") return true;
    }
    return false;
}

// The words of a table this run can check: all of them, or where cmd
// cannot read UTF-8 (Wine in most locales) the ASCII ones.
std::vector<std::string> checkable(const std::vector<std::string>& words) {
    std::vector<std::string> kept;
    for (const std::string& word : words) {
        const bool ascii = std::all_of(word.begin(), word.end(), [](char c) { return (c & 0x80) == 0; });
        if (ascii || cmd_reads_utf8()) kept.push_back(word);
    }
    return kept;
}

TEST(ReplayRun, TheToolGetsExactlyItsWordsVariablesAndFolderAndNothingElseRuns) {
    // The run under a UTF-8 locale says so: there nothing may be left out.
    if (runner::env_var("GOLDEN_CMD_UTF8")) {
        ASSERT_TRUE(cmd_reads_utf8()) << "cmd does not read scripts as UTF-8 in this locale";
    }
    const std::vector<std::string> hostile_words = checkable(all_hostile_words);
    const runner::testing::TestFolder test_folder("golden_replay_");
    // The home's path is hostile too: the printed line must still run it.
    const fs::path home_here = hostile_home(test_folder.path());
    fs::create_directories(home_here);

    std::vector<RecordedStart> starts;
    std::string expected;
    for (const std::string& name : checkable(hostile_folders())) {
        const fs::path folder = test_folder.path() / path_from_utf8(name);
        fs::create_directories(folder);
        starts.push_back(start_in(folder, probe({"cwd"})));
        expected += folder_text(folder) + "\n";
    }

    std::vector<std::string> words = {"args"};
    words.insert(words.end(), hostile_words.begin(), hostile_words.end());
    starts.push_back(start_in(test_folder.path(), probe(words)));
    for (const std::string& word : hostile_words) expected += word + '\0';

    ToolCommand shows_variables = probe({"env"});
    std::string entries;
    for (std::size_t i = 0; i < hostile_words.size(); ++i) {
        // cmd cannot set a variable to nothing: that start is left out.
        if (hostile_words[i].empty()) continue;
        const std::string name = "GOLDEN_V" + std::to_string(i);
        shows_variables.arguments.push_back(name);
        shows_variables.environment.emplace_back(name, hostile_words[i]);
        expected += name + "=" + hostile_words[i] + "\n";
        entries += name + " entries 1\n";
    }
    if (runner::testing::windows) expected += entries;
    starts.push_back(start_in(test_folder.path(), shows_variables));

#ifdef _WIN32
    // The whole command line as the runner would give it, the program name
    // (always quoted here) aside: nothing added, nothing left at the end.
    std::vector<std::string> line_words = {"line"};
    line_words.insert(line_words.end(), hostile_words.begin(), hostile_words.end());
    starts.push_back(start_in(test_folder.path(), probe(line_words)));
    expected += "\"" + probe_program() + "\"" + runner::windows_command_line("p", line_words).substr(1);
#endif

    starts.push_back(start_in(test_folder.path(), probe({"exit", "3"})));

    ASSERT_TRUE(runner::write_whole_file(utf8_text(home_here / replay_script_name()),
                                         replay_script("golden_replay", starts)));
    const std::string line = replay_run_command(home_here / replay_script_name());
    const Ran ran = run_printed_line(line, test_folder.path());
    EXPECT_EQ(ran.standard_output, expected) << line;
    EXPECT_EQ(ran.standard_error, "") << line;
    EXPECT_EQ(ran.exit_code, 3) << line;
    EXPECT_FALSE(marker_made(test_folder.path()));
}

}  // namespace
}  // namespace golden
