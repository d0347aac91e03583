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
    // A console, the NUL device or a pipe would be read until it ends, if
    // ever; only a file on a disk is read. A folder cannot be opened this way.
    switch (::GetFileType(file.get())) {
        case FILE_TYPE_DISK: break;
        case FILE_TYPE_CHAR: return IoError("the file is a character device, not a regular file");
        case FILE_TYPE_PIPE: return IoError("the file is a pipe, not a regular file");
        default: return IoError("the file is of an unknown type, not a regular file");
    }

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
