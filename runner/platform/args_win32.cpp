#include "runner/platform/args.hpp"

#include <windows.h>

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

}  // namespace runner
