#include "runner/platform/system.hpp"

#include <windows.h>

#include <string>

#include "runner/platform/support_win32.hpp"

namespace runner {

// The narrow argv of the C runtime is in the ANSI code page, which loses
// what it cannot show; the wide command line is what the program was given.
std::variant<std::vector<std::string>, InvalidArgument> collect_arguments(int, char**) {
    const std::vector<std::wstring> wide = win32::split_command_line(::GetCommandLineW());
    std::vector<std::string> arguments;
    arguments.reserve(wide.size());
    for (std::size_t i = 0; i < wide.size(); ++i) {
        std::optional<std::string> text = win32::to_utf8(wide[i]);
        if (!text) return InvalidArgument{i, win32::escape_utf16(wide[i])};
        arguments.push_back(std::move(*text));
    }
    return arguments;
}

std::optional<std::string> env_var(const char* name) {
    const std::optional<std::wstring> wide_name = win32::to_utf16(name);
    if (!wide_name) return std::nullopt;
    // Another thread may set the variable between the size query and the
    // read; a value that grew meanwhile is asked for again.
    std::wstring value(64, L'\0');
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD length =
            ::GetEnvironmentVariableW(wide_name->c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (length == 0) {
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();  // set, and empty
        }
        if (length < value.size()) {
            value.resize(length);
            break;
        }
        value.resize(length);  // the size asked for, terminator included
    }
    return win32::to_utf8(value);
}

std::uint64_t available_processors() {
    SYSTEM_INFO info;
    ::GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
}

}  // namespace runner
