#include "runner/platform/file_read.hpp"

#include <windows.h>

#include "runner/platform/support_win32.hpp"

namespace runner {

Expected<std::string> read_whole_file(const std::string& utf8_path) {
    const std::optional<std::wstring> path = win32::to_utf16(utf8_path);
    if (!path) return IoError::from_win32(ERROR_NO_UNICODE_TRANSLATION);
    // No security attributes: no child process inherits the handle. Others
    // may go on writing, renaming or deleting the file meanwhile, as on POSIX.
    const win32::Handle file(::CreateFileW(path->c_str(), GENERIC_READ,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return IoError::from_win32(::GetLastError());

    std::string bytes;
    char buffer[65536];
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr))
            return IoError::from_win32(::GetLastError());
        if (got == 0) return bytes;
        bytes.append(buffer, got);
    }
}

}  // namespace runner
