#include "runner/platform/temp_dir.hpp"

#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runner/platform/os_error.hpp"
#include "runner/platform/support_win32.hpp"

namespace runner {

namespace {

using win32::extended_length;
using win32::full_path;

// The variable's value, of any length; nothing when it is not set.
std::optional<std::wstring> environment_variable(const wchar_t* name) {
    std::wstring value;
    DWORD needed = ::GetEnvironmentVariableW(name, nullptr, 0);
    // The value may change between the calls: ask again until it fits.
    while (needed != 0) {
        value.resize(needed);
        const DWORD length = ::GetEnvironmentVariableW(name, value.data(), needed);
        if (length < needed) {
            value.resize(length);
            return value;
        }
        needed = length;
    }
    if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return value;
}

std::string join(const std::string& parent, const std::string& name) {
    if (!parent.empty() && (parent.back() == '\\' || parent.back() == '/')) return parent + name;
    return parent + "\\" + name;
}

bool gone(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

// The error naming the path as the user wrote it, without the long form's
// prefix.
IoError error_at(DWORD code, const std::wstring& path) {
    std::wstring_view shown = path;
    std::wstring unc;
    if (shown.starts_with(LR"(\\?\UNC\)")) {
        unc = LR"(\\)" + std::wstring(shown.substr(8));
        shown = unc;
    } else if (shown.starts_with(LR"(\\?\)")) {
        shown.remove_prefix(4);
    }
    return os_error(static_cast<int>(code), win32::to_utf8(shown).value_or("?"));
}

struct Entry {
    std::wstring name;
    DWORD attributes;
};

// The entries of a folder, read whole before any of them goes, so that one
// search handle is open at a time however deep the tree. Answers the
// error, or ERROR_SUCCESS.
DWORD list_entries(const std::wstring& directory, std::vector<Entry>& entries) {
    WIN32_FIND_DATAW data;
    const HANDLE search = ::FindFirstFileExW((directory + L"\\*").c_str(), FindExInfoBasic, &data,
                                             FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return ::GetLastError();
    do {
        const std::wstring_view name = data.cFileName;
        if (name != L"." && name != L"..") entries.push_back({data.cFileName, data.dwFileAttributes});
    } while (::FindNextFileW(search, &data));
    const DWORD code = ::GetLastError();
    ::FindClose(search);
    return code == ERROR_NO_MORE_FILES ? ERROR_SUCCESS : code;
}

// A handle closed when its owner goes.
struct HandleCloser {
    void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// Opens the entry itself: a junction or symbolic link as the link, never
// what it points to, and a folder as a folder.
Handle open_entry(const std::wstring& path, bool folder) {
    const DWORD access = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE |
                         (folder ? FILE_LIST_DIRECTORY : 0);
    const HANDLE handle = ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    return Handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

struct Listed {
    std::wstring name;
    DWORD attributes;
    std::uint64_t id;
};

// The entries of an open folder with their file ids, read whole before any
// of them goes. Answers the error, or ERROR_SUCCESS.
DWORD list_by_handle(HANDLE folder, std::vector<Listed>& entries) {
    // 8-byte aligned, as the records inside must be.
    std::vector<std::uint64_t> buffer(64 * 1024 / sizeof(std::uint64_t));
    FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
    for (;;) {
        if (!::GetFileInformationByHandleEx(folder, kind, buffer.data(),
                                            static_cast<DWORD>(buffer.size() * sizeof(std::uint64_t)))) {
            const DWORD code = ::GetLastError();
            return code == ERROR_NO_MORE_FILES ? ERROR_SUCCESS : code;
        }
        kind = FileIdBothDirectoryInfo;
        const auto* at = reinterpret_cast<const unsigned char*>(buffer.data());
        for (;;) {
            const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
            const std::wstring name(info->FileName, info->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..")
                entries.push_back({name, info->FileAttributes, static_cast<std::uint64_t>(info->FileId.QuadPart)});
            if (info->NextEntryOffset == 0) break;
            at += info->NextEntryOffset;
        }
    }
}

// Whether the open entry is the one listed: the same file id on the same
// volume. A folder on the way swapped for a junction since the listing
// leads the path elsewhere, and then it is not.
bool is_listed_entry(HANDLE handle, const Listed& listed, DWORD volume) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) return false;
    const std::uint64_t id = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return id == listed.id && info.dwVolumeSerialNumber == volume;
}

// Deletes the open entry, read-only or not. Answers the error, or
// ERROR_SUCCESS.
DWORD delete_by_handle(HANDLE handle, DWORD attributes) {
    if (attributes & FILE_ATTRIBUTE_READONLY) {
        FILE_BASIC_INFO basic{};
        basic.FileAttributes = (attributes & ~FILE_ATTRIBUTE_READONLY) | FILE_ATTRIBUTE_NORMAL;
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) basic.FileAttributes &= ~FILE_ATTRIBUTE_NORMAL;
        (void)::SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic);
    }
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    if (::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition))
        return ERROR_SUCCESS;
    return ::GetLastError();
}

// Removes the open entry at path: the contents of a folder first, each
// entry opened by its path and checked to be the very one the folder's
// handle listed, then the entry itself through its handle. A junction or
// link goes itself; what it points to is not ours.
Status remove_open_entry(HANDLE handle, const std::wstring& path, DWORD attributes) {
    Status first;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        BY_HANDLE_FILE_INFORMATION self{};
        const DWORD volume = ::GetFileInformationByHandle(handle, &self) ? self.dwVolumeSerialNumber : 0;
        std::vector<Listed> entries;
        if (const DWORD code = list_by_handle(handle, entries); code != ERROR_SUCCESS && !gone(code))
            first = error_at(code, path);
        // Every entry is tried, so that one that cannot go keeps only itself.
        for (const Listed& entry : entries) {
            const std::wstring child = path + L"\\" + entry.name;
            const bool folder = (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            Handle opened = open_entry(child, folder);
            if (!opened) {
                const DWORD code = ::GetLastError();
                if (!gone(code) && first) first = error_at(code, child);
                continue;
            }
            if (!is_listed_entry(opened.get(), entry, volume)) {
                if (first) first = error_at(ERROR_ACCESS_DENIED, child);
                continue;
            }
            Status removed = remove_open_entry(opened.get(), child, entry.attributes);
            if (!removed && first) first = std::move(removed);
        }
    }
    const DWORD code = delete_by_handle(handle, attributes);
    if (code == ERROR_SUCCESS || gone(code)) return first;
    return first ? Status(error_at(code, path)) : first;
}

}  // namespace

Expected<std::string> system_temp_directory() {
    // The folders GetTempPathW tries, in its order, read here because that
    // call answers at most MAX_PATH characters and so cannot name a longer
    // TMP: the homes belong inside it whatever its length.
    std::wstring dir;
    for (const wchar_t* name : {L"TMP", L"TEMP", L"USERPROFILE"}) {
        if (std::optional<std::wstring> value = environment_variable(name); value && !value->empty()) {
            dir = std::move(*value);
            break;
        }
    }
    if (dir.empty()) {
        const UINT needed = ::GetWindowsDirectoryW(nullptr, 0);
        if (needed == 0) return os_error(static_cast<int>(::GetLastError()));
        dir.resize(needed);
        const UINT length = ::GetWindowsDirectoryW(dir.data(), needed);
        if (length == 0 || length >= needed) return os_error(static_cast<int>(::GetLastError()));
        dir.resize(length);
    }
    dir = full_path(dir);
    // Without its closing separator, unless that is all a drive root has.
    while (dir.size() > 3 && (dir.back() == L'\\' || dir.back() == L'/')) dir.pop_back();
    std::optional<std::string> text = win32::to_utf8(dir);
    if (!text) return os_error(ERROR_NO_UNICODE_TRANSLATION, win32::escape_utf16(dir));
    return std::move(*text);
}

Expected<std::string> create_unique_directory(const std::string& parent,
                                              const std::function<std::string()>& next_name,
                                              std::uint32_t max_tries) {
    // The folder and all the case puts in it are the user's alone. Should
    // the user be unknown, the folder takes the access list of its parent,
    // which for the user's own temporary folder is private already.
    const win32::OwnerOnlyDescriptor owner_only;
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), owner_only.get(), FALSE};
    for (std::uint32_t attempt = 0; attempt < max_tries; ++attempt) {
        const std::string path = join(parent, next_name());
        const std::optional<std::wstring> wide = win32::to_utf16(path);
        if (!wide) return os_error(ERROR_NO_UNICODE_TRANSLATION, path);
        // A folder path of MAX_PATH - 12 characters or more (room for an 8.3
        // name inside) is refused unless it has the extended-length form; a
        // home that long is made and named in that form, so that what the
        // case makes inside it can be reached through its path as well.
        const bool extended = wide->size() >= MAX_PATH - 12;
        const std::wstring target = extended ? extended_length(*wide) : *wide;
        // Fails when anything of that name exists: creation is exclusive.
        if (::CreateDirectoryW(target.c_str(), &security)) {
            if (!extended) return path;
            std::optional<std::string> made = win32::to_utf8(target);
            if (!made) return os_error(ERROR_NO_UNICODE_TRANSLATION, path);
            return std::move(*made);
        }
        const DWORD code = ::GetLastError();
        if (code != ERROR_ALREADY_EXISTS) return os_error(static_cast<int>(code), path);
    }
    return IoError("AlreadyExists: too many temporary files exist, path: " + parent);
}

Status remove_tree_once(const std::string& path) {
    const std::optional<std::wstring> wide = win32::to_utf16(path);
    if (!wide) return os_error(ERROR_NO_UNICODE_TRANSLATION, path);
    // An empty path names no folder; nothing is there to remove.
    if (wide->empty()) return {};
    const std::wstring root = extended_length(*wide);
    const DWORD attributes = ::GetFileAttributesW(root.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = ::GetLastError();
        return gone(code) ? Status() : Status(os_error(static_cast<int>(code), path));
    }
    Handle handle = open_entry(root, (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT));
    if (!handle) {
        const DWORD code = ::GetLastError();
        return gone(code) ? Status() : Status(os_error(static_cast<int>(code), path));
    }
    return remove_open_entry(handle.get(), root, attributes);
}

namespace {

// The process's creation time, in 100-nanosecond units since 1601, which
// together with its id tells it from a later process given the same id.
std::optional<std::string> creation_mark(HANDLE process, std::uint64_t pid) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return std::nullopt;
    const std::uint64_t time = (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    return std::to_string(pid) + " " + std::to_string(time) + " " + process_scope();
}

}  // namespace

// Process ids are the machine's own on Windows.
std::string process_scope() { return "-"; }

std::string own_process_mark() {
    const std::uint64_t pid = ::GetCurrentProcessId();
    return creation_mark(::GetCurrentProcess(), pid).value_or(std::to_string(pid) + " ? " + process_scope());
}

std::optional<std::string> process_mark(std::uint64_t pid) {
    if (pid > 0xFFFFFFFFu) return std::nullopt;
    const Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
    if (!process) {
        // A process of another user's still runs; only a missing one is gone.
        if (::GetLastError() == ERROR_INVALID_PARAMETER) return std::nullopt;
        return std::to_string(pid) + " ? " + process_scope();
    }
    DWORD code = 0;
    // Ended, and held only by a handle someone has not closed yet.
    if (::GetExitCodeProcess(process.get(), &code) && code != STILL_ACTIVE) return std::nullopt;
    return creation_mark(process.get(), pid).value_or(std::to_string(pid) + " ? " + process_scope());
}

void RecordHold::reset() noexcept {
    if (native_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(native_));
    native_ = -1;
}

namespace {

// The run that owns a record keeps it open for writing and lets others
// read it (readers let others write) or delete it. A run that takes a
// record asks to write and delete it and lets others neither write nor
// read: refused while the owner's handle is open, which the system closes
// when the owner ends, or while another run has taken it.
constexpr DWORD owner_access = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD owner_sharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD taker_access = GENERIC_READ | GENERIC_WRITE | DELETE;
constexpr DWORD taker_sharing = FILE_SHARE_READ | FILE_SHARE_DELETE;

RecordHold hold_of(Handle handle) { return RecordHold(reinterpret_cast<std::intptr_t>(handle.release()), true); }

}  // namespace

Expected<std::optional<RecordHold>> create_held_record(const std::string& path, std::string_view held_text,
                                                       std::string_view /*plain_text*/) {
    const std::optional<std::wstring> wide = win32::to_utf16(path);
    if (!wide) return os_error(ERROR_NO_UNICODE_TRANSLATION, path);
    // Created and held in one step; the handle is not inherited by the
    // tools.
    const HANDLE raw = ::CreateFileW(wide->c_str(), owner_access, owner_sharing, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
    if (raw == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) return std::optional<RecordHold>();
        return os_error(static_cast<int>(code), path);
    }
    Handle file(raw);
    DWORD written = 0;
    if (held_text.size() > 0xFFFFFFFFu ||
        !::WriteFile(raw, held_text.data(), static_cast<DWORD>(held_text.size()), &written, nullptr) ||
        written != held_text.size()) {
        const DWORD code = ::GetLastError();
        (void)::DeleteFileW(wide->c_str());
        return os_error(static_cast<int>(code), path);
    }
    return std::optional<RecordHold>(hold_of(std::move(file)));
}

std::optional<RecordHold> take_record(const std::string& path) {
    const std::optional<std::wstring> wide = win32::to_utf16(path);
    if (!wide) return std::nullopt;
    // Refused while the record's run holds it (or another run removes its
    // folder). The link itself, never what it points to.
    const HANDLE raw = ::CreateFileW(wide->c_str(), taker_access, taker_sharing, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (raw == INVALID_HANDLE_VALUE) return std::nullopt;
    Handle file(raw);
    // The temporary folder is the user's own on Windows: what matters is
    // that the record is a small plain file and not a link to elsewhere.
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file.get(), &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
        info.nFileSizeHigh != 0 || info.nFileSizeLow >= 256)
        return std::nullopt;
    return hold_of(std::move(file));
}

Expected<std::string> read_record(const RecordHold& hold) {
    const HANDLE file = reinterpret_cast<HANDLE>(hold.native());
    std::string text;
    char buffer[256];
    for (;;) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(text.size());
        DWORD got = 0;
        if (!::ReadFile(file, buffer, sizeof buffer, &got, &at)) {
            const DWORD code = ::GetLastError();
            if (code == ERROR_HANDLE_EOF) return text;
            return os_error(static_cast<int>(code), "owner record");
        }
        if (got == 0 || text.size() >= 256) return text;
        text.append(buffer, got);
    }
}

void remove_held_record(const std::string& path, RecordHold& hold) noexcept {
    // A run that took the record deletes it through its handle; its owner,
    // whose handle may not delete, by its name. Either way the name goes as
    // the handle closes, and until then no other run can take the record.
    if (hold.open() && delete_by_handle(reinterpret_cast<HANDLE>(hold.native()), 0) != ERROR_SUCCESS) {
        try {
            if (const std::optional<std::wstring> wide = win32::to_utf16(path)) (void)::DeleteFileW(wide->c_str());
        } catch (...) {
            // Short of memory for the path: the record stays, free once the
            // hold goes, and the next run takes it.
        }
    }
    hold.reset();
}

Expected<std::vector<std::string>> directory_names(const std::string& path, std::string_view suffix) {
    const std::optional<std::wstring> wide = win32::to_utf16(path);
    if (!wide) return os_error(ERROR_NO_UNICODE_TRANSLATION, path);
    std::vector<Entry> entries;
    if (const DWORD code = list_entries(*wide, entries); code != ERROR_SUCCESS)
        return os_error(static_cast<int>(code), path);
    std::vector<std::string> names;
    for (const Entry& entry : entries)
        if (std::optional<std::string> name = win32::to_utf8(entry.name); name && name->ends_with(suffix))
            names.push_back(std::move(*name));
    return names;
}

}  // namespace runner
