// Tests only: the child that the process tests start, and what they ask of
// the processes around it, as the platform they run on does it. The tests
// themselves read the same on both; what one platform cannot do is answered
// as nothing (or false), and the test that needs it skips saying why.
//
// The child runs in a mode, with the mode's arguments. On Windows it is
// tests/windows/process_child.cpp, built beside the test program, whose
// header lists the modes; on POSIX it is /bin/sh running the dispatcher
// below, which does the same in each mode but `crash`, `launch` and `line`.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include "runner/platform/support_win32.hpp"
#else
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#endif

#include "runner/platform/process_records.hpp"
#include "runner/platform/testing/process_command.hpp"

namespace runner::testing {

namespace fs = std::filesystem;

// A process id as the tests print, read and compare it on either platform.
using ProcessId = long long;

// The process ids a child printed, one a line.
inline std::vector<ProcessId> ids_in(const std::string& text) {
    std::vector<ProcessId> ids;
    std::istringstream lines(text);
    for (ProcessId id; lines >> id;) ids.push_back(id);
    return ids;
}

// A program of the system's own, by its bare name, that a search finds:
// what it is run with, and how it answers.
struct SystemProgram {
    std::string name;
    std::vector<std::string> arguments;
    int exit_code;
    std::string output;
};

#ifdef _WIN32

// A time limit that a child stopped by it surely reached and a quick child
// surely did not: starting a process takes a good part of a second under
// Wine.
inline constexpr std::chrono::milliseconds time_limit{5000};

// tests/windows/process_child.cpp, built beside this program.
inline std::string child_path() {
    wchar_t self[MAX_PATH * 2];
    const std::wstring path(self, ::GetModuleFileNameW(nullptr, self, MAX_PATH * 2));
    return win32::to_utf8(path.substr(0, path.find_last_of(L"\\/") + 1) + L"process_child.exe").value();
}

inline ProcessCommand child(std::vector<std::string> mode_and_arguments,
                            std::vector<std::pair<std::string, std::string>> environment = {}) {
    return command(child_path(), false, std::move(mode_and_arguments), std::move(environment));
}

// Puts a copy of the child at `path` plus the executable suffix, where a
// search may find it; it answers its modes as the child does.
inline bool plant_child(const fs::path& path) {
    std::error_code error;
    return fs::copy_file(fs::path(win32::to_utf16(child_path()).value()), fs::path(path) += ".exe", error);
}

// A file that cannot be started as a program: text named as one.
inline fs::path make_unstartable(const fs::path& folder) {
    const fs::path path = folder / "golden_not_a_program.exe";
    std::ofstream(path) << "echo never\r\n";
    return path;
}
inline constexpr const char* unstartable_kind = "ExecFormatError";
inline constexpr int unstartable_error = 193;

// The system's words for an error, where the tests compare them: none here,
// since Windows and Wine word errors differently; kind and number must do.
inline std::optional<std::string> system_words(const char*) { return std::nullopt; }

// The system folder is on the search path, and ".exe" is added.
inline SystemProgram system_program() { return {"cmd", {"/c", "exit 7"}, 7, ""}; }

inline ProcessId own_id() { return static_cast<ProcessId>(::GetCurrentProcessId()); }

// Whether the process has ended within a few seconds.
inline bool ends(ProcessId id) {
    const win32::Handle process(::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id)));
    return !process.valid() || ::WaitForSingleObject(process.get(), 5000) == WAIT_OBJECT_0;
}

// Ends what a test left running on purpose, once it is done with it.
inline void end_all(const std::vector<ProcessId>& ids) {
    for (const ProcessId id : ids) {
        const win32::Handle process(::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(id)));
        if (process.valid()) ::TerminateProcess(process.get(), 1);
    }
}

// An open file that a start passes on unless it takes care not to: an
// inheritable handle, gone with the object. `value` is the handle's number
// as the child's `handle` mode takes it, `name` the end of its path.
class InheritableFile {
public:
    InheritableFile() {
        wchar_t temp[MAX_PATH + 1];
        if (::GetTempPathW(MAX_PATH + 1, temp) == 0) return;
        const std::wstring name = L"golden_inherited_" + std::to_wstring(::GetCurrentProcessId()) + L".txt";
        SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        file_ = win32::Handle(::CreateFileW((std::wstring(temp) + name).c_str(), GENERIC_WRITE, 0, &inheritable,
                                  CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr));
        name_ = win32::to_utf8(name).value();
    }
    bool valid() const { return file_.valid(); }
    std::string value() const { return std::to_string(reinterpret_cast<std::uintptr_t>(file_.get())); }
    const std::string& name() const { return name_; }

private:
    win32::Handle file_;
    std::string name_;
};

// The child started the plain way, which passes every inheritable handle
// on, with the raw command line after its name: its exit code and what it
// wrote on one stream (standard error when asked, else standard output),
// read to the end; none when it could not be started.
struct PlainStart {
    DWORD exit_code = 0;
    std::string text;
};

inline std::optional<PlainStart> plain_start(std::wstring arguments, bool standard_error = false) {
    const std::wstring program = win32::to_utf16(child_path()).value();
    std::wstring line = L"process_child " + arguments;
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    if (!::CreatePipe(&read, &write, &inheritable, 0)) return std::nullopt;
    const win32::Handle read_end(read);
    win32::Handle write_end(write);
    ::SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    (standard_error ? startup.hStdError : startup.hStdOutput) = write;
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                          &startup, &started))
        return std::nullopt;
    const win32::Handle process(started.hProcess);
    const win32::Handle thread(started.hThread);
    write_end.reset();
    PlainStart result;
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(read_end.get(), buffer, sizeof buffer, &got, nullptr) && got > 0)
        result.text.append(buffer, got);
    ::WaitForSingleObject(process.get(), INFINITE);
    ::GetExitCodeProcess(process.get(), &result.exit_code);
    return result;
}

// What the child writes on standard output in the mode when started the
// plain way; none when it could not be started.
inline std::optional<std::string> output_of_plain_start(const std::vector<std::string>& mode_and_arguments) {
    std::wstring arguments;
    for (const std::string& argument : mode_and_arguments)
        arguments += (arguments.empty() ? L"" : L" ") + win32::quote_argument(win32::to_utf16(argument).value());
    std::optional<PlainStart> started = plain_start(std::move(arguments));
    if (!started) return std::nullopt;
    return std::move(started->text);
}

// What only POSIX has: signals, process groups and fork. Each answers that
// it cannot, and the test that needs it skips.
inline void ignore_broken_pipes() {}
inline bool ignore_child_exit_signal() { return false; }
inline std::optional<ProcessId> own_process_group() { return std::nullopt; }

class UnusualSignals {
public:
    bool set() { return false; }
};

inline std::optional<ProcessId> fork_running(const std::function<void()>&) { return std::nullopt; }
inline void kill_outright(ProcessId) {}

#else

// A time limit that a child stopped by it surely reached and a quick child
// surely did not.
inline constexpr std::chrono::milliseconds time_limit{300};

// The child's modes as one shell script; $1 is the mode. `seconds` turns
// milliseconds into what sleep takes.
inline constexpr const char* child_script = R"sh(
seconds() { printf '%d.%03d' $(($1 / 1000)) $(($1 % 1000)); }
case "$1" in
args) shift; for argument; do printf '%s\0' "$argument"; done ;;
exit) exit "$2" ;;
streams) printf %s "$2"; printf %s "$3" >&2; exit "${4:-0}" ;;
bulk) head -c "$2" /dev/zero >&2; head -c "$2" /dev/zero; head -c 10 /dev/zero >&2 ;;
bytes) head -c "$2" /dev/zero; sleep "$(seconds "$3")"; head -c "$4" /dev/zero >&2 ;;
stdin) echo "read $(wc -c)" ;;
cat) cat; printf %s "$2"; head -c "${3:-0}" /dev/zero >&2 ;;
head) head -c "$2"; echo ;;
close-input) exec 0<&-; sleep 0.1; echo closed ;;
cwd) pwd -P ;;
env)
    shift
    for name; do
        eval "set=\${$name+set} value=\${$name-}"
        if [ "$set" ]; then printf '%s=%s\n' "$name" "$value"; else printf '%s unset\n' "$name"; fi
    done
    # The block the shell was given, not the one it passes on.
    for name; do
        printf '%s entries %s\n' "$name" "$(tr '\0' '\n' < /proc/$$/environ | grep -c "^$name=")"
    done ;;
handle)
    case "$(readlink "/proc/$$/fd/$2" 2>/dev/null)" in
    *"/$3") echo open ;;
    *) echo closed ;;
    esac ;;
sleep) sleep "$(seconds "$2")"; printf %s "$3" ;;
linger)
    if [ "$3" ]; then (sleep "$(seconds "$2")"; printf %s "$3") & else sleep "$(seconds "$2")" & fi
    echo $! >&2; printf early; exit 4 ;;
linger-error) sleep "$(seconds "$2")" >&2 & echo $! >&2; printf early; exit 4 ;;
hang)
    echo $$ >&2; sleep 600 & echo $! >&2; printf partial
    if [ "$2" ]; then : > "$2"; fi
    sleep 600 ;;
flood) if [ "$2" = error ]; then yes >&2; else yes; fi ;;
*) exit 98 ;;
esac
)sh";

inline ProcessCommand child(std::vector<std::string> mode_and_arguments,
                            std::vector<std::pair<std::string, std::string>> environment = {}) {
    std::vector<std::string> arguments = {"-c", child_script, "process_child"};
    arguments.insert(arguments.end(), mode_and_arguments.begin(), mode_and_arguments.end());
    return command("/bin/sh", false, std::move(arguments), std::move(environment));
}

// Puts a program at `path` where a search may find it; it answers as the
// child's `exit 5` does.
inline bool plant_child(const fs::path& path) {
    std::ofstream(path) << "#!/bin/sh\nexit 5\n";
    std::error_code error;
    fs::permissions(path, fs::perms::owner_all, error);
    return !error && fs::exists(path);
}

// A file that cannot be started as a program: one that may not be executed.
inline fs::path make_unstartable(const fs::path& folder) {
    const fs::path path = folder / "golden_not_executable";
    std::ofstream(path) << "echo never\n";
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    return path;
}
inline constexpr const char* unstartable_kind = "PermissionDenied";
inline constexpr int unstartable_error = 13;

// The system's words for an error, where the tests compare them.
inline std::optional<std::string> system_words(const char* words) { return words; }

inline SystemProgram system_program() { return {"sh", {"-c", "echo found"}, 0, "found\n"}; }

inline ProcessId own_id() { return ::getpid(); }

// Whether the process runs: it exists and is no zombie waiting for a
// parent that may never reap it.
inline bool running(ProcessId id) {
    std::ifstream stat("/proc/" + std::to_string(id) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return false;
    const std::size_t after_name = text.rfind(')');
    return after_name != std::string::npos && text.size() > after_name + 2 && text[after_name + 2] != 'Z';
}

// Whether the process has ended within a few seconds: a killed process
// dies a moment after the signal.
inline bool ends(ProcessId id) {
    using namespace std::chrono_literals;
    for (int tries = 0; tries < 500 && running(id); ++tries) std::this_thread::sleep_for(10ms);
    return !running(id);
}

// Kills what a test left running on purpose, once it is done with it.
inline void end_all(const std::vector<ProcessId>& ids) {
    for (const ProcessId id : ids) ::kill(static_cast<pid_t>(id), SIGKILL);
}

// An open file that a start passes on unless it takes care not to: a
// descriptor without close-on-exec, gone with the object. `value` is the
// descriptor as the child's `handle` mode takes it, `name` the end of its
// path.
class InheritableFile {
public:
    InheritableFile()
        : name_("golden_inherited_" + std::to_string(::getpid()) + ".txt"),
          path_(fs::temp_directory_path() / name_),
          descriptor_(::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)) {}
    InheritableFile(const InheritableFile&) = delete;
    InheritableFile& operator=(const InheritableFile&) = delete;
    ~InheritableFile() {
        if (descriptor_ >= 0) ::close(descriptor_);
        std::error_code ignored;
        fs::remove(path_, ignored);
    }
    bool valid() const { return descriptor_ >= 0; }
    std::string value() const { return std::to_string(descriptor_); }
    const std::string& name() const { return name_; }

private:
    std::string name_;
    fs::path path_;
    int descriptor_;
};

// What the child writes on standard output in the mode when started the
// plain way, which passes every descriptor without close-on-exec on; none
// when it could not be started.
inline std::optional<std::string> output_of_plain_start(const std::vector<std::string>& mode_and_arguments) {
    const ProcessCommand started = child(mode_and_arguments);
    std::vector<char*> argv;
    std::string program = started.program;
    std::vector<std::string> arguments = started.arguments;
    argv.push_back(program.data());
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
    pid_t pid = 0;
    const int failed = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_ends[1]);
    std::string output;
    char buffer[4096];
    for (ssize_t got; !failed && (got = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, static_cast<std::size_t>(got));
    ::close(pipe_ends[0]);
    if (failed) return std::nullopt;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return output;
}

// SIGPIPE ignored, as the runner does.
inline void ignore_broken_pipes() { std::signal(SIGPIPE, SIG_IGN); }

// The child-exit signal ignored, as some supervisors pass it on.
inline bool ignore_child_exit_signal() { return std::signal(SIGCHLD, SIG_IGN) != SIG_ERR; }

inline std::optional<ProcessId> own_process_group() { return ::getpgrp(); }

// Signals a child must not inherit: SIGPIPE and SIGUSR2 ignored and SIGUSR1
// blocked on this thread, until the object goes (SIGPIPE stays ignored, as
// the runner has it).
class UnusualSignals {
public:
    UnusualSignals() = default;
    UnusualSignals(const UnusualSignals&) = delete;
    UnusualSignals& operator=(const UnusualSignals&) = delete;
    bool set() {
        std::signal(SIGPIPE, SIG_IGN);
        std::signal(SIGUSR2, SIG_IGN);
        sigemptyset(&blocked_);
        sigaddset(&blocked_, SIGUSR1);
        set_ = pthread_sigmask(SIG_BLOCK, &blocked_, nullptr) == 0;
        return set_;
    }
    ~UnusualSignals() {
        if (set_) pthread_sigmask(SIG_UNBLOCK, &blocked_, nullptr);
        std::signal(SIGUSR2, SIG_DFL);
    }

private:
    sigset_t blocked_{};
    bool set_ = false;
};

// Runs `body` in a forked process of its own, which then ends; answers its
// id, or none when it could not be made.
inline std::optional<ProcessId> fork_running(const std::function<void()>& body) {
    const pid_t pid = ::fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        body();
        std::_Exit(0);
    }
    return pid;
}

// Kills a process of fork_running with SIGKILL, which no clean-up survives,
// and reaps it.
inline void kill_outright(ProcessId id) {
    ::kill(static_cast<pid_t>(id), SIGKILL);
    int status = 0;
    ::waitpid(static_cast<pid_t>(id), &status, 0);
}

#endif

}  // namespace runner::testing
