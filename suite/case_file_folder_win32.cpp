#include "suite/case_file_folder.hpp"

#include <system_error>

#include "suite/project_paths.hpp"

namespace golden {

// Listed through the standard library; no handle is held.
CaseFolder::CaseFolder(const std::filesystem::path& path) : path_(path) {}

CaseFolder::~CaseFolder() = default;

std::vector<ListedCaseFile> CaseFolder::list() {
    std::vector<ListedCaseFile> files;
    std::error_code error;
    for (std::filesystem::directory_iterator it(path_, error), end; !error && it != end;
         it.increment(error)) {
        if (it->path().extension() != ".toml") continue;
        std::error_code ignored;
        files.push_back({utf8_text(it->path().filename()), it->is_regular_file(ignored)});
    }
    return files;
}

// Reading goes the general way, which takes no more calls here.
std::optional<std::string_view> CaseFolder::read(const ListedCaseFile&, std::string&) const {
    return std::nullopt;
}

}  // namespace golden
