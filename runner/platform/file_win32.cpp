#include "runner/platform/file.hpp"

#include <windows.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "runner/platform/os_error.hpp"
#include "runner/platform/random_name.hpp"
#include "runner/platform/support_win32.hpp"

namespace runner {

namespace {

HANDLE as_handle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// INVALID_HANDLE_VALUE is -1, the empty state of OutputFile.
void close(std::intptr_t handle) {
    if (as_handle(handle) != INVALID_HANDLE_VALUE) ::CloseHandle(as_handle(handle));
}

// Every byte of an open file, refused unless it is a file on a disk of at
// most `limit` bytes.
Expected<std::string> read_open_file(HANDLE file, std::size_t limit) {
    // A console, the NUL device or a pipe would be read until it ends, if
    // ever; only a file on a disk is read. A folder cannot be opened this way.
    switch (::GetFileType(file)) {
        case FILE_TYPE_DISK: break;
        case FILE_TYPE_CHAR: return IoError("the file is a character device, not a regular file");
        case FILE_TYPE_PIPE: return IoError("the file is a pipe, not a regular file");
        default: return IoError("the file is of an unknown type, not a regular file");
    }

    LARGE_INTEGER size{};
    if (::GetFileSizeEx(file, &size) && static_cast<std::uint64_t>(size.QuadPart) > limit)
        return file_too_large(limit);
    std::string bytes;
    char buffer[65536];
    for (;;) {
        // One byte beyond the limit tells a file that grew past it.
        if (bytes.size() > limit) return file_too_large(limit);
        const std::size_t room = limit - bytes.size();
        const DWORD want = static_cast<DWORD>(room < sizeof buffer ? room + 1 : sizeof buffer);
        DWORD got = 0;
        if (!::ReadFile(file, buffer, want, &got, nullptr)) return IoError::from_win32(::GetLastError());
        if (got == 0) return bytes;
        bytes.append(buffer, got);
    }
}

// No security attributes: no child process inherits the handle. Others may
// go on writing, renaming or deleting the file meanwhile, as on POSIX.
HANDLE open_for_reading(const std::wstring& path, DWORD flags) {
    return ::CreateFileW(path.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | flags, nullptr);
}

bool is_reparse_point(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info{};
    return ::GetFileInformationByHandle(handle, &info) &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Whether the entry that could not be opened as itself is a reparse point
// all the same: a system that opens none (Wine) still names its kind.
bool named_reparse_point(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

IoError link_not_followed(const std::string& what) {
    return IoError(what + " is a symbolic link, which is not followed");
}

}  // namespace

std::string long_path_form(const std::string& utf8_path) {
    const std::optional<std::wstring> path = win32::to_utf16(utf8_path);
    // Room for a file name of 8.3 characters in a folder, as CreateDirectoryW
    // counts it.
    if (!path || path->size() < MAX_PATH - 12) return utf8_path;
    return win32::to_utf8(win32::extended_length(*path)).value_or(utf8_path);
}

Expected<std::string> read_whole_file(const std::string& utf8_path, std::size_t limit) {
    const std::optional<std::wstring> path = win32::to_utf16(long_path_form(utf8_path));
    if (!path) return IoError::from_win32(ERROR_NO_UNICODE_TRANSLATION);
    const win32::Handle file(open_for_reading(*path, 0));
    if (!file.valid()) return IoError::from_win32(::GetLastError());
    return read_open_file(file.get(), limit);
}

Expected<std::string> read_file_not_followed(const std::string& utf8_path, std::size_t limit) {
    const std::optional<std::wstring> path = win32::to_utf16(long_path_form(utf8_path));
    if (!path) return IoError::from_win32(ERROR_NO_UNICODE_TRANSLATION);
    // The entry itself is opened, a link or a junction as such.
    const win32::Handle file(open_for_reading(*path, FILE_FLAG_OPEN_REPARSE_POINT));
    if (!file.valid()) {
        const DWORD error = ::GetLastError();
        if (named_reparse_point(*path)) return link_not_followed("the file");
        return IoError::from_win32(error);
    }
    if (is_reparse_point(file.get())) return link_not_followed("the file");
    return read_open_file(file.get(), limit);
}

namespace {

// What the walk below a folder holds open: each folder on the way, opened
// as itself (never what a reparse point points to) and not shared for
// deletion, so that none of them can be renamed or replaced while the next
// part is opened by its path (and none can become a junction, as each holds
// the next part).
struct Walk {
    std::vector<win32::Handle> folders;
    std::wstring path;   // of the last folder opened, without a final separator
    FoundEntry stopped;  // the link or the missing entry on the way, if any
    bool reached = false;
};

// Traversal counts as reading for the sharing rules, so that the deletion
// this handle does not share is refused to others.
constexpr DWORD held_folder_access = FILE_TRAVERSE | FILE_READ_ATTRIBUTES;

HANDLE open_itself(const std::wstring& path, DWORD access, DWORD share) {
    return ::CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

bool not_there(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
           error == ERROR_DIRECTORY || error == ERROR_INVALID_NAME;
}

// The attributes of an open entry, or nothing.
std::optional<DWORD> attributes_of(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) return std::nullopt;
    return info.dwFileAttributes;
}

Expected<Walk> walk_to_last(const std::string& folder, const std::vector<std::string>& parts) {
    Walk walk;
    const std::optional<std::wstring> base = win32::to_utf16(folder);
    if (!base) return IoError::from_win32(ERROR_NO_UNICODE_TRANSLATION);
    walk.path = *base;
    // A folder's path may be written with "/"; the extended-length form
    // takes only the system's own separator.
    std::replace(walk.path.begin(), walk.path.end(), L'/', L'\\');
    // One separator between the folder and each part; a drive's root keeps
    // its own.
    while (walk.path.size() > 3 && walk.path.back() == L'\\') walk.path.pop_back();
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const bool first = i == 0;
        if (!first) {
            if (!walk.stopped.parts.empty()) walk.stopped.parts += '/';
            walk.stopped.parts += parts[i - 1];
            const std::optional<std::wstring> part = win32::to_utf16(parts[i - 1]);
            if (!part) return IoError::from_win32(ERROR_NO_UNICODE_TRANSLATION);
            walk.path += L'\\' + *part;
        }
        win32::Handle held(open_itself(walk.path, held_folder_access, FILE_SHARE_READ | FILE_SHARE_WRITE));
        if (!held.valid()) {
            const DWORD error = ::GetLastError();
            if (named_reparse_point(walk.path)) {
                if (first) return link_not_followed("the folder " + folder);
                walk.stopped.kind = EntryKind::link;
                return walk;
            }
            if (!first && not_there(error)) return walk;
            return IoError::from_win32(error);
        }
        const std::optional<DWORD> attributes = attributes_of(held.get());
        if (!attributes) return IoError::from_win32(::GetLastError());
        if ((*attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            if (first) return link_not_followed("the folder " + folder);
            walk.stopped.kind = EntryKind::link;
            return walk;
        }
        if ((*attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            if (first) return IoError::from_win32(ERROR_DIRECTORY);
            return walk;
        }
        walk.folders.push_back(std::move(held));
    }
    const std::optional<std::wstring> last = win32::to_utf16(parts.back());
    if (!last) return IoError::from_win32(ERROR_NO_UNICODE_TRANSLATION);
    walk.path += L'\\' + *last;
    walk.reached = true;
    return walk;
}

}  // namespace

Expected<FoundEntry> find_below(const std::string& utf8_folder, std::string_view relative) {
    auto parts = file_detail::parts_below(relative);
    if (!parts) return parts.error();
    auto walk = walk_to_last(utf8_folder, *parts);
    if (!walk) return walk.error();
    if (!walk->reached) return walk->stopped;
    FoundEntry found{EntryKind::missing, std::string(relative)};
    // The attributes alone: an open that no other holder's sharing refuses.
    const win32::Handle entry(open_itself(walk->path, FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));
    if (!entry.valid()) {
        const DWORD error = ::GetLastError();
        if (named_reparse_point(walk->path)) found.kind = EntryKind::link;
        if (found.kind == EntryKind::link || not_there(error)) return found;
        return IoError::from_win32(error);
    }
    const std::optional<DWORD> attributes = attributes_of(entry.get());
    if (!attributes) return IoError::from_win32(::GetLastError());
    found.kind = (*attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? EntryKind::link
                 : (*attributes & FILE_ATTRIBUTE_DIRECTORY) != 0   ? EntryKind::folder
                 : ::GetFileType(entry.get()) == FILE_TYPE_DISK    ? EntryKind::regular
                                                                   : EntryKind::other;
    return found;
}

Expected<std::string> read_file_below(const std::string& utf8_folder, std::string_view relative,
                                      std::size_t limit) {
    auto parts = file_detail::parts_below(relative);
    if (!parts) return parts.error();
    auto walk = walk_to_last(utf8_folder, *parts);
    if (!walk) return walk.error();
    if (!walk->reached) {
        if (walk->stopped.kind == EntryKind::link) return link_not_followed(walk->stopped.parts);
        return IoError::from_win32(ERROR_FILE_NOT_FOUND);
    }
    const win32::Handle file(open_for_reading(walk->path, FILE_FLAG_OPEN_REPARSE_POINT));
    if (!file.valid()) {
        const DWORD error = ::GetLastError();
        if (named_reparse_point(walk->path)) return link_not_followed(std::string(relative));
        return IoError::from_win32(error);
    }
    if (is_reparse_point(file.get())) return link_not_followed(std::string(relative));
    return read_open_file(file.get(), limit);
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

namespace {

// Every byte, then the flush to the disk when asked for: the Win32 error of
// the first step that failed, or 0.
DWORD write_through(HANDLE file, std::string_view bytes, bool flush) {
    while (!bytes.empty()) {
        const DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr)) return ::GetLastError();
        bytes.remove_prefix(written);
    }
    if (flush && !::FlushFileBuffers(file)) return ::GetLastError();
    return 0;
}

// Deletes the temporary file of a replacement that did not go through.
class TemporaryFile {
public:
    explicit TemporaryFile(std::wstring path) : path_(std::move(path)) {}
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        if (!path_.empty()) ::DeleteFileW(path_.c_str());
    }
    void keep() { path_.clear(); }

private:
    std::wstring path_;
};

}  // namespace

Status write_whole_file(const std::string& utf8_path, std::string_view bytes) {
    const std::optional<std::wstring> path = win32::to_utf16(utf8_path);
    if (!path) return os_error(ERROR_NO_UNICODE_TRANSLATION, utf8_path);
    win32::Handle file(::CreateFileW(path->c_str(), GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return os_error(static_cast<int>(::GetLastError()), utf8_path);
    if (const DWORD error = write_through(file.get(), bytes, false); error != 0)
        return os_error(static_cast<int>(error), utf8_path);
    return {};
}

namespace file_detail {

void remove_file_quietly(const std::string& utf8_path) noexcept {
    try {
        if (const std::optional<std::wstring> path = win32::to_utf16(utf8_path))
            (void)::DeleteFileW(path->c_str());
    } catch (...) {
        // Out of memory for the wide path: the file stays.
    }
}

}  // namespace file_detail

Status replace_file_atomically(const std::string& utf8_path, std::string_view bytes) {
    const std::optional<std::wstring> path = win32::to_utf16(utf8_path);
    if (!path) return os_error(ERROR_NO_UNICODE_TRANSLATION, utf8_path);
    // A hidden name beside the file, so that the move stays on one volume
    // and is a rename; a leftover of a killed run is plain to see as such.
    const std::size_t slash = utf8_path.find_last_of("/\\");
    const std::string folder = slash == std::string::npos ? "" : utf8_path.substr(0, slash + 1);
    const std::string base = utf8_path.substr(folder.size());
    constexpr int max_names = 100;
    std::string temporary;
    std::wstring wide_temporary;
    win32::Handle file;
    file_detail::PendingFile pending;
    for (int tries = 0; !file.valid() && tries < max_names; ++tries) {
        temporary = folder + random_name("." + base + ".", 6);
        wide_temporary = *win32::to_utf16(temporary);
        file = win32::Handle(::CreateFileW(wide_temporary.c_str(), GENERIC_WRITE, 0, nullptr,
                                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        const DWORD error = file.valid() ? 0 : ::GetLastError();
        if (error != 0 && error != ERROR_FILE_EXISTS)
            return os_error(static_cast<int>(error), temporary);
    }
    if (!file.valid()) return os_error(ERROR_FILE_EXISTS, temporary);
    pending.created(temporary);
    TemporaryFile written(wide_temporary);
    // Flushed before the move: a crash right after it must not leave an
    // empty file where the old content was. Closed before anything else, as
    // neither the move nor the deletion of a failed write works on a file
    // still open without sharing.
    const DWORD error = write_through(file.get(), bytes, true);
    file.reset();
    if (error != 0) return os_error(static_cast<int>(error), temporary);
    if (!::MoveFileExW(wide_temporary.c_str(), path->c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return os_error(static_cast<int>(::GetLastError()), utf8_path);
    written.keep();
    return {};
}

}  // namespace runner
