// The platform-neutral half of temporary directories: the retries of their
// removal and the owner records.
#include "runner/platform/temp_dir.hpp"

#include <chrono>
#include <thread>
#include <variant>

#include "runner/platform/file.hpp"
#include "runner/text/number.hpp"

namespace runner {

Status remove_directory_tree(const std::string& path) noexcept {
    // What keeps a tree for a moment (a file still open, descriptors all in
    // use, entries a tool is still writing) is usually over within a tenth
    // of a second; what keeps it longer is left to the caller.
    using std::chrono::milliseconds;
    static constexpr milliseconds pauses[] = {milliseconds(10), milliseconds(30), milliseconds(60)};
    try {
        Status result = remove_tree_once(path);
        for (const milliseconds pause : pauses) {
            if (result) break;
            std::this_thread::sleep_for(pause);
            result = remove_tree_once(path);
        }
        return result;
    } catch (...) {
        // Short of memory for a path: a short text needs none.
        return IoError("out of memory");
    }
}

namespace {

constexpr std::string_view record_suffix = ".owner";

// The parent's name and an entry's, joined by the separator the parent
// ends with or a slash, which every platform accepts.
std::string join(const std::string& parent, const std::string& name) {
    if (!parent.empty() && (parent.back() == '/' || parent.back() == '\\')) return parent + name;
    return parent + "/" + name;
}

// Whether the process the record names still runs. A record that cannot
// be read or understood counts as a live owner: it may be one written a
// moment ago, and a directory is only removed when its owner is known gone.
bool owner_runs(const std::string& record) {
    auto text = read_whole_file(record);
    if (!text) return true;
    const std::string& mark = text.value();
    const std::size_t space = mark.find(' ');
    if (space == std::string::npos || mark.empty() || mark.back() != '\n') return true;
    const std::size_t last = mark.rfind(' ');
    if (std::string_view(mark).substr(last + 1, mark.size() - last - 2) != process_scope()) return true;
    const auto pid = parse_number(std::string_view(mark).substr(0, space));
    if (!std::holds_alternative<std::uint64_t>(pid)) return true;
    const std::optional<std::string> running = process_mark(std::get<std::uint64_t>(pid));
    return running && *running + "\n" == mark;
}

}  // namespace

std::string owner_record_path(const std::string& directory) {
    std::string path = directory;
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
    return path + std::string(record_suffix);
}

Expected<std::string> create_owned_directory(const std::string& parent,
                                             const std::function<std::string()>& next_name,
                                             std::uint32_t max_tries) {
    const std::string mark = own_process_mark() + "\n";
    // The record comes first, so that no moment exists when the directory
    // is there and a later run could take it for abandoned; a name whose
    // record another run holds is skipped.
    std::string recorded;
    auto name_with_record = [&]() -> std::string {
        for (;;) {
            std::string name = next_name();
            auto made = create_new_file(owner_record_path(join(parent, name)), mark);
            if (!made) {
                // Recorded nothing: the directory's own creation reports the
                // problem (a missing parent, say) in its usual words.
                recorded.clear();
                return name;
            }
            if (made.value()) {
                recorded = owner_record_path(join(parent, name));
                return name;
            }
        }
    };
    for (;;) {
        auto made = create_unique_directory(parent, name_with_record, 1);
        if (made) return made;
        // The name was free of records but a directory had it: the record
        // goes and the next name is tried, up to the same count in all.
        const bool taken = made.error().description().starts_with("AlreadyExists:");
        if (!recorded.empty()) {
            (void)remove_tree_once(recorded);
            recorded.clear();
        }
        if (!taken || --max_tries == 0) {
            if (taken) return IoError("AlreadyExists: too many temporary files exist, path: " + parent);
            return made;
        }
    }
}

void forget_owner(const std::string& directory) noexcept {
    try {
        (void)remove_tree_once(owner_record_path(directory));
    } catch (...) {
        // Short of memory for the path: the record stays, and the next run
        // finds its directory gone and takes the record too.
    }
}

void remove_abandoned_directories(const std::string& parent,
                                  const std::function<bool(const std::string&)>& is_directory_name) noexcept {
    try {
        auto names = directory_names(parent, record_suffix);
        if (!names) return;
        for (const std::string& name : names.value()) {
            const std::string directory = name.substr(0, name.size() - record_suffix.size());
            if (!is_directory_name(directory)) continue;
            const std::string record = join(parent, name);
            if (!is_own_record_file(record) || owner_runs(record)) continue;
            if (remove_directory_tree(join(parent, directory))) (void)remove_tree_once(record);
        }
    } catch (...) {
        // Short of memory: what is left is tried again by the next run.
    }
}

}  // namespace runner
