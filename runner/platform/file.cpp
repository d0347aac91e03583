// The platform-neutral half of the files: the errors both halves give, the
// parts of a path below a folder, and the registry of temporary files that
// replace_file_atomically has made and not yet renamed.
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "runner/platform/file.hpp"
#include "runner/text/escape.hpp"

namespace runner {

IoError file_too_large(std::size_t limit) {
    return IoError("the file is larger than " + std::to_string(limit) + " bytes");
}

}  // namespace runner

namespace runner::file_detail {

Expected<std::vector<std::string>> parts_below(std::string_view relative) {
    std::vector<std::string> parts;
    for (std::string_view rest = relative;;) {
        const std::size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        // An empty part is a leading slash (an absolute path), two slashes
        // or a trailing one; "." and ".." name no entry below the folder.
        // A backslash or a colon would separate parts, or name a drive or
        // a stream, on Windows; a NUL would end the name early.
        if (part.empty() || part == "." || part == "..")
            return IoError("the path \"" + escape_bytes(relative) +
                           "\" is not a path below the folder: it has an empty, \".\" or \"..\" part");
        if (part.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos)
            return IoError("the path \"" + escape_bytes(relative) +
                           "\" is not a path below the folder: it holds a backslash, a colon or a NUL");
        parts.emplace_back(part);
        if (slash == std::string_view::npos) return parts;
        rest.remove_prefix(slash + 1);
    }
}

}  // namespace runner::file_detail

namespace runner::file_detail {

namespace {

class PendingFiles {
public:
    // Never destroyed: case threads may still reach it while the process
    // ends, after static objects are gone.
    static PendingFiles& instance() {
        static PendingFiles& files = *std::make_unique<PendingFiles>().release();
        return files;
    }

    PendingFiles() { std::atexit(&remove_left_over); }

    std::mutex lock;
    std::set<std::string> paths;

private:
    // The lock is kept: no case may create a file behind the clean-up.
    static void remove_left_over() {
        PendingFiles& files = instance();
        files.lock.lock();
        for (const std::string& path : files.paths) remove_file_quietly(path);
        files.paths.clear();
    }
};

}  // namespace

PendingFile::PendingFile() { PendingFiles::instance().lock.lock(); }

void PendingFile::created(const std::string& utf8_path) {
    PendingFiles& files = PendingFiles::instance();
    try {
        files.paths.insert(utf8_path);
        path_ = utf8_path;
    } catch (...) {
        // Out of memory: the file goes unregistered, as before there was a
        // registry; the write itself would fail soon anyway.
    }
    files.lock.unlock();
    locked_ = false;
}

PendingFile::~PendingFile() {
    PendingFiles& files = PendingFiles::instance();
    if (locked_) {
        files.lock.unlock();
        return;
    }
    if (path_.empty()) return;
    std::lock_guard guard(files.lock);
    files.paths.erase(path_);
}

}  // namespace runner::file_detail
