// Error texts for errno values, which every platform's C runtime has, and
// for errors of the standard library; os_error_win32.cpp adds Win32 codes.
#include "runner/platform/os_error.hpp"

#include <cerrno>
#include <string>

namespace runner {

namespace {

const char* kind_of(int code) {
    switch (code) {
        case ENOENT: return "NotFound";
        case EACCES:
        case EPERM: return "PermissionDenied";
        case EEXIST: return "AlreadyExists";
        case ENOTDIR: return "NotADirectory";
        case EISDIR: return "IsADirectory";
        case ENOTEMPTY: return "DirectoryNotEmpty";
        case EROFS: return "ReadOnlyFilesystem";
        case ENOSPC: return "StorageFull";
        case ENOMEM: return "OutOfMemory";
        case EINVAL: return "InvalidInput";
        case ENOEXEC: return "ExecFormatError";
        case ETXTBSY: return "ExecutableFileBusy";
        case ENAMETOOLONG: return "InvalidFilename";
        case ELOOP: return "FilesystemLoop";
        case EMFILE:
        case ENFILE: return "TooManyOpenFiles";
        case EAGAIN: return "WouldBlock";
        case EINTR: return "Interrupted";
        case EPIPE: return "BrokenPipe";
        case ECHILD: return "NoChildProcess";
        default: return "Other";
    }
}

}  // namespace

IoError errno_error(int error_number, std::string_view path) {
    std::string text =
        std::string(kind_of(error_number)) + ": " + IoError::from_errno(error_number).description();
    if (!path.empty()) text += ", path: " + std::string(path);
    return IoError(std::move(text));
}

#ifndef _WIN32
// errno values are the system's own codes on POSIX: no half of its own for
// one line. Windows gives os_error its Win32 half.
IoError os_error(int code, std::string_view path) { return errno_error(code, path); }
#endif

IoError os_error(const std::error_code& error, std::string_view path) {
    if (error.category() == std::generic_category()) return errno_error(error.value(), path);
    return os_error(error.value(), path);
}

}  // namespace runner
