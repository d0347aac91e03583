#include "runner/platform/stdio.hpp"

#include <windows.h>

#include <cstddef>
#include <string_view>

#include "runner/platform/support_win32.hpp"

namespace runner {

namespace {

// The pipe names of an MSYS2 or Cygwin pseudo terminal (mintty, the Git for
// Windows terminal), for example \msys-dd50a72ab4668b33-pty0-to-master: the
// program sees a pipe, but the user sees a terminal.
bool is_pty_pipe_name(std::wstring_view name) {
    if (!name.starts_with(L"\\msys-") && !name.starts_with(L"\\cygwin-")) return false;
    return name.find(L"-pty") != std::wstring_view::npos &&
           (name.ends_with(L"-to-master") || name.ends_with(L"-from-master"));
}

bool is_pty_pipe(HANDLE handle) {
    if (::GetFileType(handle) != FILE_TYPE_PIPE) return false;
    // FILE_NAME_INFO ends in a variable-length name; give it room for a path.
    alignas(FILE_NAME_INFO) std::byte buffer[sizeof(FILE_NAME_INFO) + MAX_PATH * sizeof(wchar_t)];
    auto* info = reinterpret_cast<FILE_NAME_INFO*>(buffer);
    if (!::GetFileInformationByHandleEx(handle, FileNameInfo, info, sizeof buffer)) return false;
    return is_pty_pipe_name(std::wstring_view(info->FileName, info->FileNameLength / sizeof(wchar_t)));
}

}  // namespace

Status write_std(StdStream stream, std::string_view bytes) {
    // Straight to the handle: no C runtime text mode turns \n into \r\n.
    const HANDLE handle = ::GetStdHandle(stream == StdStream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    if (handle == INVALID_HANDLE_VALUE) return IoError::from_win32(::GetLastError());
    // A process started without this stream has no handle: a closed stream.
    if (handle == nullptr) return IoError::from_win32(ERROR_INVALID_HANDLE);
    return win32::write_all(handle, bytes);
}

bool stdout_is_terminal() {
    const HANDLE handle = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
    DWORD mode = 0;
    if (::GetConsoleMode(handle, &mode)) return true;
    return is_pty_pipe(handle);
}

// Windows has no SIGPIPE: writing to a closed pipe already fails with
// ERROR_NO_DATA.
void ignore_broken_pipe_signal() {}

// Windows hands out no standard stream slot to files the program opens: a
// closed standard output stays closed, and writes to it keep failing.
void hold_closed_standard_streams() {}

}  // namespace runner
