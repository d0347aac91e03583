// The platform-neutral half of temporary directories: the retries of their
// removal and the owner records.
#include "runner/platform/temp_dir.hpp"

#include <chrono>
#include <thread>
#include <variant>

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
// The last word of a record that its run holds.
constexpr std::string_view held_word = " held\n";

// The parent's name and an entry's, joined by the separator the parent
// ends with or a slash, which every platform accepts.
std::string join(const std::string& parent, const std::string& name) {
    if (!parent.empty() && (parent.back() == '/' || parent.back() == '\\')) return parent + name;
    return parent + "/" + name;
}

// Whether the process an unheld record of an older build names still runs.
// A record that cannot be understood counts as a live owner: it may be one
// being written this moment, and a directory is only removed when its
// owner is known gone.
bool named_owner_runs(const std::string& mark) {
    const std::size_t space = mark.find(' ');
    if (space == std::string::npos || mark.empty() || mark.back() != '\n') return true;
    const std::size_t last = mark.rfind(' ');
    if (std::string_view(mark).substr(last + 1, mark.size() - last - 2) != process_scope()) return true;
    const auto pid = parse_number(std::string_view(mark).substr(0, space));
    if (!std::holds_alternative<std::uint64_t>(pid)) return true;
    const std::optional<std::string> running = process_mark(std::get<std::uint64_t>(pid));
    return running && *running + "\n" == mark;
}

// Whether the run of a record this process holds now has ended. A record
// its run held is free only once the run has ended, whatever its process
// ids mean here; one left empty is being written (its run holds it before
// it writes) or was never finished, and has no directory either way.
bool owner_gone(const std::string& text, const RecordHold& hold) {
    if (text.ends_with(held_word)) return hold.exclusive();
    return !named_owner_runs(text);
}

}  // namespace

std::string owner_record_path(const std::string& directory) {
    std::string path = directory;
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
    return path + std::string(record_suffix);
}

void OwnedDirectory::forget() noexcept {
    if (!hold_.open()) return;
    try {
        remove_held_record(owner_record_path(path_), hold_);
    } catch (...) {
        // Short of memory for the path: the record stays, free once this
        // process ends, and the next run finds its directory gone and takes
        // the record too.
    }
}

Expected<OwnedDirectory> create_owned_directory(const std::string& parent,
                                                const std::function<std::string()>& next_name,
                                                std::uint32_t max_tries) {
    const std::string mark = own_process_mark();
    const std::string held_text = mark + std::string(held_word);
    const std::string plain_text = mark + "\n";
    // The record comes first, so that no moment exists when the directory
    // is there and a later run could take it for abandoned; a name whose
    // record another run holds is skipped.
    RecordHold hold;
    std::string recorded;
    auto name_with_record = [&]() -> std::string {
        for (;;) {
            std::string name = next_name();
            recorded = owner_record_path(join(parent, name));
            auto made = create_held_record(recorded, held_text, plain_text);
            if (!made) {
                // Recorded nothing: the directory's own creation reports the
                // problem (a missing parent, say) in its usual words.
                recorded.clear();
                return name;
            }
            if (made.value()) {
                hold = std::move(*made.value());
                return name;
            }
        }
    };
    for (;;) {
        auto made = create_unique_directory(parent, name_with_record, 1);
        if (made) return OwnedDirectory(std::move(made.value()), std::move(hold));
        // The name was free of records but a directory had it: the record
        // goes and the next name is tried, up to the same count in all.
        const bool taken = made.error().description().starts_with("AlreadyExists:");
        if (!recorded.empty()) {
            remove_held_record(recorded, hold);
            recorded.clear();
        }
        if (!taken || --max_tries == 0) {
            if (taken) return IoError("AlreadyExists: too many temporary files exist, path: " + parent);
            return made.error();
        }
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
            std::optional<RecordHold> hold = take_record(record);
            if (!hold) continue;
            const auto text = read_record(*hold);
            if (!text || !owner_gone(text.value(), *hold)) continue;
            if (remove_directory_tree(join(parent, directory))) remove_held_record(record, *hold);
        }
    } catch (...) {
        // Short of memory: what is left is tried again by the next run.
    }
}

}  // namespace runner
