// Listing and reading a folder of case files: every start reads all of
// them, so the common case (small regular files) takes as few system calls
// as the platform allows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace golden {

// The most bytes a case file may hold: a case is a few lines, and the
// whole file is read into memory at start.
inline constexpr std::size_t max_case_file_size = std::size_t{1} << 20;

struct ListedCaseFile {
    std::string name;      // the file's name in the folder, "*.toml", as UTF-8
    bool regular = false;  // known from the listing to be a regular file
    // Named like a device (CON.toml, prn.x.toml), which Windows would open
    // in its place: never read.
    bool reserved = false;
};

// A folder of case files, open while its files are read, so that each is
// found by its name alone rather than by its whole path.
class CaseFolder {
public:
    // A folder that cannot be opened holds no files.
    explicit CaseFolder(const std::filesystem::path& path);
    CaseFolder(const CaseFolder&) = delete;
    CaseFolder& operator=(const CaseFolder&) = delete;
    ~CaseFolder();

    // The "*.toml" files in the folder (not below it), in the order the
    // listing gives them.
    std::vector<ListedCaseFile> list();

    // The bytes of a file the listing found regular, read into `buffer`
    // (kept from file to file, so that its room is made once). None when
    // this quick way cannot tell: the caller then reads the file the general
    // way, which says what went wrong.
    std::optional<std::string_view> read(const ListedCaseFile& file, std::string& buffer) const;

private:
    std::filesystem::path path_;
    std::intptr_t handle_ = 0;  // the platform's listing, when the folder is open
};

}  // namespace golden
