/*
 * Turns a Win32 error code into an IoError whose text is a kind name, the system's description
 * and, when given, the path. The kind comes from a fixed table that folds related codes into one
 * name, mostly the names used for errno values, so that callers see the same wording on either
 * platform.
 */
#include "runner/platform/os_error.hpp"

#include <windows.h>

#include <string>

namespace runner {

namespace {

// The code is a Win32 error code, as GetLastError() answers it.
const char* kind_of(int code) {
    switch (static_cast<DWORD>(code)) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME: return "NotFound";
        case ERROR_ACCESS_DENIED:
        // A missing privilege, as when a user may not create symbolic links, counts as a denial
        // too.
        case ERROR_PRIVILEGE_NOT_HELD: return "PermissionDenied";
        case ERROR_ALREADY_EXISTS:
        case ERROR_FILE_EXISTS: return "AlreadyExists";
        case ERROR_DIRECTORY: return "NotADirectory";
        case ERROR_DIR_NOT_EMPTY: return "DirectoryNotEmpty";
        case ERROR_WRITE_PROTECT: return "ReadOnlyFilesystem";
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return "StorageFull";
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return "OutOfMemory";
        case ERROR_INVALID_PARAMETER: return "InvalidInput";
        case ERROR_NO_UNICODE_TRANSLATION: return "InvalidData";
        case ERROR_BAD_EXE_FORMAT:
        case ERROR_EXE_MACHINE_TYPE_MISMATCH: return "ExecFormatError";
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: return "ResourceBusy";
        case ERROR_INVALID_NAME:
        case ERROR_FILENAME_EXCED_RANGE: return "InvalidFilename";
        case ERROR_TOO_MANY_OPEN_FILES: return "TooManyOpenFiles";
        case ERROR_BROKEN_PIPE:
        // Writing to a pipe whose reader is closing gives this code, while reading after the
        // writer has gone gives ERROR_BROKEN_PIPE.
        case ERROR_NO_DATA: return "BrokenPipe";
        case ERROR_OPERATION_ABORTED: return "Interrupted";
        case ERROR_NOT_SUPPORTED: return "Unsupported";
        default: return "Other";
    }
}

}  // namespace

IoError os_error(int code, std::string_view path) {
    std::string text = std::string(kind_of(code)) + ": " +
                       IoError::from_win32(static_cast<DWORD>(code)).description();
    // An empty path adds nothing, so the text then ends with the system's description.
    if (!path.empty()) text += ", path: " + std::string(path);
    return IoError(std::move(text));
}

}  // namespace runner
