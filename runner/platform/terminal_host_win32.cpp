#include "runner/platform/terminal_host.hpp"

#include <windows.h>

#include <algorithm>
#include <string>

#include "runner/platform/support_win32.hpp"
#include "runner/platform/system.hpp"

namespace runner::terminal_host {

// A value that is not valid UTF-16 counts as not set, as for every variable
// the program reads.
std::optional<std::string> environment_variable(const char* name) { return env_var(name); }

std::optional<std::string> home_directory() {
    if (auto home = environment_variable("USERPROFILE"); home && !home->empty()) return home;
    return std::nullopt;
}

bool path_exists(const std::string& path) {
    const auto wide = win32::to_utf16(path);
    return wide && ::GetFileAttributesW(wide->c_str()) != INVALID_FILE_ATTRIBUTES;
}

Expected<std::string> read_file_prefix(const std::string& path, std::size_t max_bytes) {
    const auto wide = win32::to_utf16(path);
    if (!wide) return IoError::from_win32(ERROR_NO_UNICODE_TRANSLATION);
    // No security attributes: no child process inherits the handle. A
    // folder cannot be opened this way, and anything but a disk file (a
    // pipe, a console, a device) is refused before it is read, so that it
    // cannot stall the reader.
    const win32::Handle file(::CreateFileW(wide->c_str(), GENERIC_READ,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return IoError::from_win32(::GetLastError());
    if (::GetFileType(file.get()) != FILE_TYPE_DISK) return IoError("not a regular file");

    std::string bytes(max_bytes, '\0');
    std::size_t filled = 0;
    while (filled < max_bytes) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(max_bytes - filled, 1u << 20));
        DWORD read = 0;
        if (!::ReadFile(file.get(), bytes.data() + filled, chunk, &read, nullptr))
            return IoError::from_win32(::GetLastError());
        if (read == 0) break;
        filled += read;
    }
    bytes.resize(filled);
    return bytes;
}

}  // namespace runner::terminal_host
