// Uniquely named directories in the system temporary directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runner/io_error.hpp"
// The names the directories usually take: random_name.
#include "runner/platform/random_name.hpp"

namespace runner {

// The system temporary directory, made absolute against the working
// directory when the system names a relative one. An error when it cannot
// be named (on Windows, a folder name that is not valid Unicode); never the
// working directory in its place.
Expected<std::string> system_temp_directory();

// Creates a new directory readable by its owner only, named by next_name(),
// inside parent. A name that exists already is retried with the next one,
// up to max_tries names in all; then the error is "too many temporary files
// exist" naming parent. Other errors name the path tried. Answers the path
// (on Windows, in the extended-length form \\?\... when the plain one would
// be too long for the system's calls).
Expected<std::string> create_unique_directory(const std::string& parent,
                                              const std::function<std::string()>& next_name,
                                              std::uint32_t max_tries);

// Removes the directory and everything below it, links themselves and not
// what they point to. Folders left without permissions are made usable
// first, an entry that cannot go does not keep the rest, and the removal is
// tried a few times before it gives up: a tool may still be closing files
// (Windows holds their names until then) or the process may be short of
// descriptors for a moment. Answers the first error of the last try, or
// success once nothing is left (also when nothing was there).
Status remove_directory_tree(const std::string& path) noexcept;

// The platform half of remove_directory_tree: one pass over the tree.
Status remove_tree_once(const std::string& path);

// Directories owned by a run. Each has a record beside it (never inside
// it), named after it with ".owner" appended, that the run holds open for
// as long as the directory is its own: locked on POSIX, open for writing on
// Windows, where a run that takes a record asks to be its only writer. The
// system lets go of the hold when the process ends, however it ends and in
// whatever pid namespace it ran, so a later run that can take the hold
// knows the owner gone and removes the directory. The
// record's text names the owner ("PID START SCOPE held"); records of older
// builds, which were not held, lack the last word and are judged by the
// process they name.

// The hold on an open record: a locked descriptor on POSIX, a handle open
// for writing on Windows. Letting go of it (destroying it) makes the
// record's directory free for the next run to remove.
class RecordHold {
public:
    RecordHold() = default;
    RecordHold(std::intptr_t native, bool exclusive) : native_(native), exclusive_(exclusive) {}
    RecordHold(RecordHold&& other) noexcept
        : native_(std::exchange(other.native_, -1)), exclusive_(other.exclusive_) {}
    RecordHold& operator=(RecordHold&& other) noexcept {
        if (this != &other) {
            reset();
            native_ = std::exchange(other.native_, -1);
            exclusive_ = other.exclusive_;
        }
        return *this;
    }
    RecordHold(const RecordHold&) = delete;
    RecordHold& operator=(const RecordHold&) = delete;
    ~RecordHold() { reset(); }

    std::intptr_t native() const { return native_; }
    bool open() const { return native_ != -1; }
    // Whether no other process can hold the record while this one does:
    // false where the file system keeps no locks.
    bool exclusive() const { return exclusive_; }
    void reset() noexcept;

private:
    std::intptr_t native_ = -1;
    bool exclusive_ = false;
};

// A directory this run owns and the hold on its record.
class OwnedDirectory {
public:
    OwnedDirectory(std::string path, RecordHold hold) : path_(std::move(path)), hold_(std::move(hold)) {}

    const std::string& path() const { return path_; }

    // Removes the record and lets go of it: once the directory is gone, or
    // when it is handed to the user to keep. The record goes before the
    // hold, so that no later run finds it free and takes the directory.
    // Destroyed without this, the object leaves the record free: the
    // directory counts as abandoned.
    void forget() noexcept;

private:
    std::string path_;
    RecordHold hold_;
};

// The owner record of the directory.
std::string owner_record_path(const std::string& directory);

// As create_unique_directory, recording and holding this process as the
// owner before the directory is made. A name whose record exists already
// is taken (by another run) and the next one is tried.
Expected<OwnedDirectory> create_owned_directory(const std::string& parent,
                                                const std::function<std::string()>& next_name,
                                                std::uint32_t max_tries);

// Removes, in one listing of parent, every directory whose name
// is_directory_name accepts and whose record is free (its run ended) or,
// for a record of an older build, names a process that no longer runs (none
// of that id, or one started at another time); then its record. The record
// is held while its directory goes, so that two runs never remove the same
// name and no run can take the name meanwhile. Only the current user's
// records count; one that cannot be read is left.
void remove_abandoned_directories(const std::string& parent,
                                  const std::function<bool(const std::string&)>& is_directory_name) noexcept;

// The platform halves of the records.
// This process, as a record holds it: "PID START SCOPE".
std::string own_process_mark();
// The mark of the running process of that id as seen from this process, or
// nothing when there is none (or it has ended and waits for its parent).
std::optional<std::string> process_mark(std::uint64_t pid);
// Where this process's ids mean something, without spaces: the pid
// namespace on Linux. A record of another scope names a process this one
// cannot see, and so cannot tell gone.
std::string process_scope();
// Creates the record, failing when anything of that name exists (answers
// nothing and no error then), and holds it before it writes held_text, so
// that a record with text is never free while its run lives. Where the file
// system keeps no locks it writes plain_text instead, unheld.
Expected<std::optional<RecordHold>> create_held_record(const std::string& path, std::string_view held_text,
                                                       std::string_view plain_text);
// Holds the record when it is a small regular file of the current user's
// (not a link) and no other process holds it; nothing otherwise.
std::optional<RecordHold> take_record(const std::string& path);
// The text of a held record.
Expected<std::string> read_record(const RecordHold& hold);
// Removes the held record of that path, then lets go of it.
void remove_held_record(const std::string& path, RecordHold& hold) noexcept;
// The names in the folder that end with `suffix`. The filter is applied as
// the folder is read: a shared temporary folder can hold thousands of names,
// and only a few are wanted.
Expected<std::vector<std::string>> directory_names(const std::string& path, std::string_view suffix = {});

}  // namespace runner
