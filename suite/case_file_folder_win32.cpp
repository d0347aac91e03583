#include "suite/case_file_folder.hpp"

#include <windows.h>

#include <string_view>
#include <utility>

#include "runner/suite_api.hpp"
#include "suite/project_paths.hpp"

namespace golden {

namespace {

// Whether Windows takes the name for a device wherever it stands in a plain
// path: CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9, in any case,
// whatever follows a dot or trailing blanks ("prn.x.toml", "con .toml").
bool is_device_name(std::wstring_view name) {
    std::wstring_view base = name.substr(0, name.find(L'.'));
    while (!base.empty() && base.back() == L' ') base.remove_suffix(1);
    std::wstring upper(base);
    for (wchar_t& c : upper) c = (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - L'a' + L'A') : c;
    if (upper == L"CON" || upper == L"PRN" || upper == L"AUX" || upper == L"NUL" || upper == L"CONIN$" ||
        upper == L"CONOUT$")
        return true;
    return upper.size() == 4 && (upper.starts_with(L"COM") || upper.starts_with(L"LPT")) &&
           upper[3] >= L'1' && upper[3] <= L'9';
}

}  // namespace

// Listed in the extended-length form when the plain one is too long for the
// system's calls: the standard library's listing takes such a folder for
// another. No handle is held between the calls.
CaseFolder::CaseFolder(const std::filesystem::path& path)
    : path_(path_from_utf8(runner::long_path_form(utf8_text(path)))) {}

CaseFolder::~CaseFolder() = default;

std::vector<ListedCaseFile> CaseFolder::list() {
    std::vector<ListedCaseFile> files;
    std::wstring pattern = path_.wstring();
    // No folder is no listing: "\*" would list the root of the drive.
    if (pattern.empty()) return files;
    if (pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW data;
    const HANDLE search =
        ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return files;
    do {
        const std::wstring_view name = data.cFileName;
        // A name that is only ".toml" is a hidden file with no extension.
        if (name.size() <= 5 || !name.ends_with(L".toml")) continue;
        ListedCaseFile listed;
        try {
            listed.name = utf8_text(std::filesystem::path(name));
        } catch (const std::exception&) {
            continue;  // a name that is no Unicode text cannot name a case
        }
        listed.regular = (data.dwFileAttributes &
                          (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) == 0;
        listed.reserved = is_device_name(name);
        files.push_back(std::move(listed));
    } while (::FindNextFileW(search, &data));
    ::FindClose(search);
    return files;
}

// Reading goes the general way, which takes no more calls here.
std::optional<std::string_view> CaseFolder::read(const ListedCaseFile&, std::string&) const {
    return std::nullopt;
}

}  // namespace golden
