#include "runner/platform/file.hpp"

#include <windows.h>

#include <utility>

#include "runner/platform/support_win32.hpp"

namespace runner {

namespace {

HANDLE as_handle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// INVALID_HANDLE_VALUE is -1, the empty state of OutputFile.
void close(std::intptr_t handle) {
    if (as_handle(handle) != INVALID_HANDLE_VALUE) ::CloseHandle(as_handle(handle));
}

}  // namespace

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

Expected<OutputFile> OutputFile::create(const std::string& utf8_path) {
    const std::optional<std::wstring> path = win32::to_utf16(utf8_path);
    if (!path) return IoError::from_win32(ERROR_NO_UNICODE_TRANSLATION);
    // No security attributes: the handle is not inherited by child
    // processes. Others may read, write or delete the file while it is open,
    // as on POSIX. Writes go straight to the system; FILE_FLAG_NO_BUFFERING
    // would demand sector-sized writes and is not what "unbuffered" means here.
    const HANDLE handle =
        ::CreateFileW(path->c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return IoError::from_win32(::GetLastError());
    return OutputFile(reinterpret_cast<std::intptr_t>(handle));
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        close(handle_);
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

OutputFile::~OutputFile() { close(handle_); }

Status OutputFile::write(std::string_view bytes) { return win32::write_all(as_handle(handle_), bytes); }

}  // namespace runner
