#include "runner/platform/os_error.hpp"

#include <cerrno>
#include <cstring>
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

IoError os_error(int code, std::string_view path) {
    std::string text = std::string(kind_of(code)) + ": " + IoError::from_errno(code).description();
    if (!path.empty()) text += ", path: " + std::string(path);
    return IoError(std::move(text));
}

}  // namespace runner
