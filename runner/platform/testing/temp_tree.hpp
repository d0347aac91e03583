// Tests only: the trees the temporary-folder tests build, as the platform
// they run on builds them. The tests themselves read the same on both; what
// one platform cannot build is answered as nothing, and the test that needs
// it skips saying why.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include "runner/platform/support_win32.hpp"
#else
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#endif

#include "runner/platform/testing/environment.hpp"

namespace runner::testing {

namespace fs = std::filesystem;

// A variable to set (or remove) and the system folder the program then
// names: the rows of the system-folder table.
struct TempVariableCase {
    std::vector<std::pair<const char*, std::optional<std::string>>> settings;
    std::string directory;
};

#ifdef _WIN32

// The path as the program takes and answers it: UTF-8.
inline std::string path_text(const fs::path& path) { return win32::to_utf8(path.wstring()).value(); }
inline fs::path from_text(const std::string& text) { return win32::to_utf16(text).value(); }

// Whether only the owner may enter the folder: Windows folders take their
// parent's access list, which the program leaves as it is.
inline std::optional<bool> owner_only(const fs::path&) { return std::nullopt; }

// The system's words for a missing folder differ between Windows and Wine.
inline std::optional<std::string> missing_folder_message() { return std::nullopt; }

inline std::vector<TempVariableCase> temp_variable_cases() {
    return {
        {{{"TMP", "C:\\some\\where\\"}}, "C:\\some\\where"},  // no closing separator
        {{{"TMP", "relative"}}, path_text(fs::current_path() / "relative")},
        {{{"TMP", "C:\\"}}, "C:\\"},  // a drive's root keeps its own
        {{{"TMP", std::nullopt}, {"TEMP", "C:\\from\\temp"}}, "C:\\from\\temp"},  // TEMP without TMP
    };
}

// A chain of folders with a file at the bottom, deeper than MAX_PATH
// characters, as a tool may leave behind.
inline void make_deep_tree(const fs::path& home) {
    std::wstring deep = LR"(\\?\)" + home.wstring();
    ASSERT_TRUE(::CreateDirectoryW(deep.c_str(), nullptr)) << ::GetLastError();
    for (int i = 0; i < 30; ++i) {
        deep += L"\\folder_with_a_long_name";
        ASSERT_TRUE(::CreateDirectoryW(deep.c_str(), nullptr)) << ::GetLastError();
    }
    ASSERT_GT(deep.size(), 600u);
    const win32::Handle file(
        ::CreateFileW((deep + L"\\file").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    ASSERT_TRUE(file.valid());
}

// Makes link a symbolic link to the folder target; false when none could be
// made. Only a link that can be read back counts: without the right to make
// links the call fails, and Wine reports success and makes none.
inline bool make_folder_link(const fs::path& target, const fs::path& link) {
    (void)::CreateSymbolicLinkW(link.c_str(), target.c_str(),
                                SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    const DWORD attributes = ::GetFileAttributesW(link.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
           fs::is_directory(link);
}
inline constexpr const char* no_folder_link =
    "no symbolic link to a folder could be made here (it takes developer mode or the right to "
    "create symbolic links)";

// Marks the entry read-only; a read-only file cannot be deleted as it is.
inline bool make_read_only(const fs::path& path) {
    return ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY);
}

// A file held open without leave to delete it, as a tool that has not ended
// may hold it; nothing where an open file can be removed.
class HeldFile {
public:
    explicit HeldFile(const fs::path& path)
        : handle_(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr)) {}
    bool valid() const { return handle_.valid(); }

private:
    win32::Handle handle_;
};
inline std::unique_ptr<HeldFile> hold_open(const fs::path& path) { return std::make_unique<HeldFile>(path); }
// The system's error number for a file another process holds.
inline constexpr int held_file_error = 32;

// A folder path longer than the plain path limit below parent, made in the
// extended form, and answered in the plain one; nothing where paths have no
// shorter plain limit.
inline std::optional<std::string> make_long_parent(const fs::path& parent) {
    std::wstring long_parent = LR"(\\?\)" + parent.wstring();
    while (long_parent.size() < 310) {
        long_parent += L"\\a_temporary_folder_with_a_long_name";
        if (!::CreateDirectoryW(long_parent.c_str(), nullptr)) {
            ADD_FAILURE() << ::GetLastError();
            return std::nullopt;
        }
    }
    return path_text(long_parent.substr(4));
}
// Whether a file can be made in the folder named by the answered path.
inline bool can_create_file_in(const std::string& folder) {
    const std::wstring path = *win32::to_utf16(folder) + L"\\settings.json";
    const win32::Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    return file.valid();
}
inline constexpr const char* extended_prefix = R"(\\?\)";
// Whether the program's answered path names a folder.
inline bool is_folder(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesW(win32::to_utf16(path).value().c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Sets the temporary-folder variable to a name UTF-8 cannot carry (an
// unpaired surrogate), and answers the program's escaped spelling of it.
inline std::optional<std::pair<std::unique_ptr<ScopedEnv>, std::string>> unnamable_temp_folder() {
    return std::pair{std::make_unique<ScopedEnv>("TMP", std::wstring(L"C:\\bad\xd800name")),
                     std::string("C:\\\\bad\\u{d800}name")};
}


// Folders here carry no permission bits a tool could take from their owner,
// and the tests that need them skip.
inline constexpr bool has_permission_bits = false;
inline bool is_root() { return false; }
inline fs::path own_folder(const fs::path& parent) { return parent; }
inline bool give_to_stranger(const fs::path&) { return false; }
inline void become_unprivileged() {}
inline void make_locked_tree_or_exit(const fs::path&) {}
inline bool readable(const fs::path&) { return true; }
inline constexpr const char* no_permission_bits =
    "Windows folders have no permission bits a tool can take from their owner";

#else

inline std::string path_text(const fs::path& path) { return path.string(); }
inline fs::path from_text(const std::string& text) { return text; }

inline std::optional<bool> owner_only(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return false;
    return (info.st_mode & 0777) == 0700;
}

inline std::optional<std::string> missing_folder_message() { return "No such file or directory"; }

inline std::vector<TempVariableCase> temp_variable_cases() {
    return {
        {{{"TMPDIR", "/some/where"}}, "/some/where"},
        {{{"TMPDIR", "relative"}}, (fs::current_path() / "relative").string()},
        {{{"TMPDIR", std::nullopt}}, "/tmp"},
    };
}

// Builds a chain of folders 300 deep, with a file in each, whose whole path
// is longer than the system's path limit.
inline void make_deep_tree(const fs::path& home) {
    fs::create_directory(home);
    const std::string name(20, 'd');
    int fd = ::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (int depth = 0; depth < 300; ++depth) {
        const int file = ::openat(fd, "file", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(file, 0);
        ::close(file);
        ASSERT_EQ(::mkdirat(fd, name.c_str(), 0700), 0);
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        ASSERT_GE(next, 0);
        fd = next;
    }
    ::close(fd);
    static_assert(300 * 21 > PATH_MAX);
}

inline bool make_folder_link(const fs::path& target, const fs::path& link) {
    std::error_code error;
    fs::create_directory_symlink(target, link, error);
    return !error;
}
inline constexpr const char* no_folder_link = "no symbolic link to a folder could be made here";

inline bool make_read_only(const fs::path& path) { return ::chmod(path.c_str(), 0444) == 0; }

// An open file does not keep its name here: there is nothing to hold.
class HeldFile {
public:
    bool valid() const { return false; }
};
inline std::unique_ptr<HeldFile> hold_open(const fs::path&) { return nullptr; }
inline constexpr int held_file_error = 0;

inline std::optional<std::string> make_long_parent(const fs::path&) { return std::nullopt; }
inline bool can_create_file_in(const std::string&) { return false; }
inline constexpr const char* extended_prefix = "";
inline bool is_folder(const std::string& path) { return fs::is_directory(path); }

inline std::optional<std::pair<std::unique_ptr<ScopedEnv>, std::string>> unnamable_temp_folder() {
    return std::nullopt;
}


inline constexpr bool has_permission_bits = true;
inline bool is_root() { return ::geteuid() == 0; }

// An unused user id, for trees that must be removed on their owner's rights
// alone: root's would hide every permission problem.
inline constexpr uid_t stranger = 54321;

inline bool give_to_stranger(const fs::path& path) { return ::chown(path.c_str(), stranger, stranger) == 0; }

// A folder of the test's own that the stranger owns when the test runs as
// root, so that the stranger can make and remove trees in it.
inline fs::path own_folder(const fs::path& parent) {
    const fs::path own = parent / "own";
    fs::create_directory(own);
    if (is_root()) {
        EXPECT_TRUE(give_to_stranger(own));
    }
    return own;
}

// In a death test's child: from here on the process has only the rights of
// an ordinary user.
inline void become_unprivileged() {
    if (!is_root()) return;
    if (::setgroups(0, nullptr) != 0 || ::setgid(stranger) != 0 || ::setuid(stranger) != 0) {
        std::perror("dropping root's rights");
        std::_Exit(3);
    }
}

// Folders as a tool may leave them: without any permission, without write,
// without search; and a read-only file.
inline void make_locked_tree_or_exit(const fs::path& home) {
    std::error_code error;
    for (const char* folder : {"locked/deeper", "no-write", "no-search/x"})
        fs::create_directories(home / folder, error);
    for (const char* file : {"locked/deeper/file", "no-write/file", "read-only", "no-search/x/f"})
        std::ofstream(home / file) << "x";
    const std::pair<const char*, mode_t> modes[] = {
        {"locked/deeper/file", 0400}, {"locked/deeper", 0}, {"locked", 0},
        {"no-write/file", 0444},      {"no-write", 0500},   {"no-search", 0600},
        {"read-only", 0444},
    };
    for (const auto& [path, mode] : modes) {
        if (::chmod((home / path).c_str(), mode) != 0) {
            std::perror(path);
            std::_Exit(2);
        }
    }
}

inline bool readable(const fs::path& path) { return ::access(path.c_str(), R_OK) == 0; }
inline constexpr const char* no_permission_bits = "";

#endif

}  // namespace runner::testing
