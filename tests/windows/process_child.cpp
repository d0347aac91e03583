// The child that the process tests start on Windows: each mode shows one
// thing the child received from its parent, or does one thing a tool may do.
// On POSIX the tests start /bin/sh with a script of the same modes
// (runner/platform/testing/process_child.hpp), which must stay in step.
//
//   process_child args ARG...         the arguments after "args", each ended by NUL,
//                                     as the runner collects them
//   process_child exit CODE           ends with the code (decimal, up to 32 bits)
//   process_child crash               writes through a null pointer: the system ends
//                                     it with an access violation
//   process_child streams OUT ERR [CODE]
//                                     writes OUT on standard output, ERR on standard
//                                     error, and ends with CODE (0 without it)
//   process_child bulk N              N bytes on standard error, N on standard
//                                     output, then 10 more on standard error
//   process_child bytes OUT MS ERR    OUT bytes on standard output, a pause of MS
//                                     milliseconds, ERR bytes on standard error
//   process_child stdin               reads standard input to its end, prints its size
//   process_child cat [AFTER [N]]     copies standard input to standard output, then
//                                     writes AFTER there and N bytes on standard error
//   process_child head N              reads N bytes of standard input, writes them and
//                                     a newline, and ends without reading more
//   process_child close-input         closes standard input unread, waits 100 ms and
//                                     prints "closed"
//   process_child env NAME...         NAME=value, or NAME unset, one a line; then
//                                     how many entries the block holds for each name
//   process_child cwd                 the working folder, and a newline
//   process_child line ARG...         the command line it was started with, whole
//                                     and as it came (Windows only)
//   process_child handle VALUE NAME   whether the handle VALUE is open on a file whose
//                                     path ends in NAME
//   process_child sleep MS [LATE]     sleeps that long, then writes LATE on standard
//                                     output
//   process_child linger MS [LATE]    leaves "sleep MS LATE" running on its two output
//                                     streams, prints its id on standard error and
//                                     "early" on standard output, and ends with 4
//   process_child linger-error MS     the same, the sleeper holding standard error alone
//   process_child hang [MARKER]       prints its own id on standard error, then does as
//                                     linger with "sleep 600000" but writes "partial",
//                                     makes the file MARKER, and never ends
//   process_child flood [error]       writes to standard output (or error) without end
//   process_child launch NAME VALUE PROGRAM ARG...
//                                     sets the variable and runs PROGRAM (a Windows
//                                     path) with the arguments on this child's own
//                                     three streams; ends with its code. Wine sets
//                                     TMP and TEMP of a program started from Linux
//                                     from its prefix, whatever the caller's say.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include "runner/platform/support_win32.hpp"
#include "runner/platform/system.hpp"

namespace {

void write(DWORD which, const std::string& bytes) {
    (void)runner::win32::write_all(::GetStdHandle(which), bytes);
}

std::string utf8(const std::wstring& text) { return runner::win32::to_utf8(text).value_or("?"); }

std::wstring utf16(const std::string& text) { return runner::win32::to_utf16(text).value_or(L"?"); }

int show_environment(const std::vector<std::string>& names) {
    std::string shown;
    for (const std::string& name : names) {
        wchar_t value[32768];
        const DWORD length = ::GetEnvironmentVariableW(utf16(name).c_str(), value, 32768);
        shown += length == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND
                     ? name + " unset\n"
                     : name + "=" + utf8(std::wstring(value, length)) + "\n";
    }
    wchar_t* block = ::GetEnvironmentStringsW();
    for (const std::string& name : names) {
        const std::wstring wide = utf16(name);
        int count = 0;
        for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
            const std::wstring_view text(entry);
            const std::wstring_view entry_name = text.substr(0, text.find(L'=', 1));
            if (::CompareStringOrdinal(entry_name.data(), static_cast<int>(entry_name.size()),
                                       wide.data(), static_cast<int>(wide.size()), TRUE) == CSTR_EQUAL)
                ++count;
        }
        shown += name + " entries " + std::to_string(count) + "\n";
    }
    ::FreeEnvironmentStringsW(block);
    write(STD_OUTPUT_HANDLE, shown);
    return 0;
}

// Inherited handles keep their values in the child. Whether the value names
// a handle on the file here tells whether the parent passed it on; a value
// that happens to be taken by another handle names another file.
int check_handle(const std::string& value, const std::string& path) {
    const auto handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::stoull(value)));
    wchar_t name[MAX_PATH * 2];
    const DWORD length = ::GetFileType(handle) == FILE_TYPE_DISK
                             ? ::GetFinalPathNameByHandleW(handle, name, MAX_PATH * 2, 0)
                             : 0;
    const std::wstring held(name, length);
    const std::wstring wanted = utf16(path);
    const bool same = length > 0 && held.size() >= wanted.size() &&
                      ::CompareStringOrdinal(held.data() + held.size() - wanted.size(),
                                             static_cast<int>(wanted.size()), wanted.data(),
                                             static_cast<int>(wanted.size()), TRUE) == CSTR_EQUAL;
    write(STD_OUTPUT_HANDLE, same ? "open\n" : "closed\n");
    return 0;
}

// Starts "process_child sleep MS LATE" with this process's standard streams
// (standard output being standard error, with error_alone), and prints its
// process id on standard error.
void leave_sleeping(const std::string& milliseconds, const std::string& late = "", bool error_alone = false) {
    wchar_t self[MAX_PATH * 2];
    const std::wstring path(self, ::GetModuleFileNameW(nullptr, self, MAX_PATH * 2));
    std::wstring line = L"\"" + path + L"\" sleep " + utf16(milliseconds) + L" " +
                        runner::win32::quote_argument(utf16(late));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = ::GetStdHandle(error_alone ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                          &startup, &started))
        std::exit(97);
    ::CloseHandle(started.hThread);
    ::CloseHandle(started.hProcess);
    write(STD_ERROR_HANDLE, std::to_string(started.dwProcessId) + "\n");
}

int launch(const std::vector<std::string>& rest) {
    if (rest.size() < 3) return 98;
    if (!::SetEnvironmentVariableW(utf16(rest[0]).c_str(), utf16(rest[1]).c_str())) return 96;
    std::wstring line = runner::win32::quote_argument(utf16(rest[2]));
    for (std::size_t i = 3; i < rest.size(); ++i) line += L" " + runner::win32::quote_argument(utf16(rest[i]));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    HANDLE* const slots[] = {&startup.hStdInput, &startup.hStdOutput, &startup.hStdError};
    const DWORD which[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (int i = 0; i < 3; ++i) {
        // Inheritable copies: the originals need not be.
        if (!::DuplicateHandle(::GetCurrentProcess(), ::GetStdHandle(which[i]), ::GetCurrentProcess(),
                               slots[i], 0, TRUE, DUPLICATE_SAME_ACCESS))
            *slots[i] = nullptr;
    }
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(utf16(rest[2]).c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                          nullptr, &startup, &started)) {
        write(STD_ERROR_HANDLE, "launch: cannot start " + rest[2] + "\n");
        return 95;
    }
    ::WaitForSingleObject(started.hProcess, INFINITE);
    DWORD code = 95;
    ::GetExitCodeProcess(started.hProcess, &code);
    return static_cast<int>(code);
}

}  // namespace

int main(int argc, char** argv) {
    auto collected = runner::collect_arguments(argc, argv);
    if (const auto* invalid = std::get_if<runner::InvalidArgument>(&collected)) {
        write(STD_ERROR_HANDLE, "invalid argument " + std::to_string(invalid->index) + ": " + invalid->shown + "\n");
        return 100;
    }
    const auto& args = std::get<std::vector<std::string>>(collected);
    if (args.size() < 2) return 99;
    const std::string& mode = args[1];
    const std::vector<std::string> rest(args.begin() + 2, args.end());

    if (mode == "args") {
        std::string shown;
        for (const std::string& argument : rest) shown += argument + '\0';
        write(STD_OUTPUT_HANDLE, shown);
        return 0;
    }
    if (mode == "exit" && rest.size() == 1) return static_cast<int>(std::strtoul(rest[0].c_str(), nullptr, 10));
    if (mode == "crash") {
        // No error box, no debugger: the process ends with the exception's
        // status, as an unattended crash does.
        ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
        ::SetUnhandledExceptionFilter([](EXCEPTION_POINTERS*) -> LONG { return EXCEPTION_EXECUTE_HANDLER; });
        // The pointer is read from a volatile variable, so the compiler cannot
        // know it is null and put a trap of its own in place of the write; the
        // write is volatile, so an optimised build cannot drop it.
        volatile int* volatile nowhere = nullptr;
        *nowhere = 1;
        return 97;
    }
    if (mode == "streams" && (rest.size() == 2 || rest.size() == 3)) {
        write(STD_OUTPUT_HANDLE, rest[0]);
        write(STD_ERROR_HANDLE, rest[1]);
        return rest.size() == 3 ? static_cast<int>(std::strtoul(rest[2].c_str(), nullptr, 10)) : 0;
    }
    if (mode == "bulk" && rest.size() == 1) {
        const std::string bytes(std::strtoul(rest[0].c_str(), nullptr, 10), 'x');
        write(STD_ERROR_HANDLE, bytes);
        write(STD_OUTPUT_HANDLE, bytes);
        write(STD_ERROR_HANDLE, std::string(10, 'y'));
        return 0;
    }
    if (mode == "bytes" && rest.size() == 3) {
        write(STD_OUTPUT_HANDLE, std::string(std::strtoul(rest[0].c_str(), nullptr, 10), 'o'));
        ::Sleep(std::strtoul(rest[1].c_str(), nullptr, 10));
        write(STD_ERROR_HANDLE, std::string(std::strtoul(rest[2].c_str(), nullptr, 10), 'e'));
        return 0;
    }
    if (mode == "cat" && rest.size() <= 2) {
        char buffer[4096];
        DWORD got = 0;
        while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) && got > 0)
            write(STD_OUTPUT_HANDLE, std::string(buffer, got));
        if (!rest.empty()) write(STD_OUTPUT_HANDLE, rest[0]);
        if (rest.size() == 2) write(STD_ERROR_HANDLE, std::string(std::strtoul(rest[1].c_str(), nullptr, 10), 'e'));
        return 0;
    }
    if (mode == "head" && rest.size() == 1) {
        const std::size_t wanted = std::strtoul(rest[0].c_str(), nullptr, 10);
        std::string taken;
        char buffer[4096];
        DWORD got = 0;
        while (taken.size() < wanted &&
               ::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer,
                          static_cast<DWORD>(std::min(sizeof buffer, wanted - taken.size())), &got, nullptr) &&
               got > 0)
            taken.append(buffer, got);
        write(STD_OUTPUT_HANDLE, taken + "\n");
        return 0;
    }
    if (mode == "close-input") {
        ::CloseHandle(::GetStdHandle(STD_INPUT_HANDLE));
        ::Sleep(100);
        write(STD_OUTPUT_HANDLE, "closed\n");
        return 0;
    }
    if (mode == "stdin") {
        std::size_t total = 0;
        char buffer[4096];
        DWORD got = 0;
        while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) && got > 0)
            total += got;
        write(STD_OUTPUT_HANDLE, "read " + std::to_string(total) + "\n");
        return 0;
    }
    if (mode == "env") return show_environment(rest);
    if (mode == "cwd") {
        wchar_t folder[32768];
        const DWORD length = ::GetCurrentDirectoryW(32768, folder);
        write(STD_OUTPUT_HANDLE, utf8(std::wstring(folder, length)) + "\n");
        return 0;
    }
    if (mode == "line") {
        write(STD_OUTPUT_HANDLE, utf8(::GetCommandLineW()));
        return 0;
    }
    if (mode == "sleep" && (rest.size() == 1 || rest.size() == 2)) {
        ::Sleep(std::strtoul(rest[0].c_str(), nullptr, 10));
        if (rest.size() == 2) write(STD_OUTPUT_HANDLE, rest[1]);
        return 0;
    }
    if ((mode == "linger" && (rest.size() == 1 || rest.size() == 2)) || (mode == "linger-error" && rest.size() == 1)) {
        leave_sleeping(rest[0], rest.size() == 2 ? rest[1] : "", mode == "linger-error");
        write(STD_OUTPUT_HANDLE, "early");
        return 4;
    }
    if (mode == "hang" && rest.size() <= 1) {
        write(STD_ERROR_HANDLE, std::to_string(::GetCurrentProcessId()) + "\n");
        leave_sleeping("600000");
        write(STD_OUTPUT_HANDLE, "partial");
        if (!rest.empty()) {
            const runner::win32::Handle marker(::CreateFileW(utf16(rest[0]).c_str(), GENERIC_WRITE, 0, nullptr,
                                                             CREATE_ALWAYS, 0, nullptr));
        }
        ::Sleep(INFINITE);
    }
    if (mode == "flood" && (rest.empty() || (rest.size() == 1 && rest[0] == "error"))) {
        const std::string bytes(65536, 'f');
        while (runner::win32::write_all(::GetStdHandle(rest.empty() ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE), bytes)
                   .ok()) {
        }
        return 1;
    }
    if (mode == "handle" && rest.size() == 2) return check_handle(rest[0], rest[1]);
    if (mode == "launch") return launch(rest);
    return 98;
}
