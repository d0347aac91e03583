// Uniquely named directories in the system temporary directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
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
// it), named after it with ".owner" appended, that holds the owner's
// process id and start time; a later run removes the directories whose
// owner is gone, should the owner have been killed before it could.

// The owner record of the directory.
std::string owner_record_path(const std::string& directory);

// As create_unique_directory, recording this process as the owner before
// the directory is made. A name whose record exists already is taken (by
// another run) and the next one is tried.
Expected<std::string> create_owned_directory(const std::string& parent,
                                             const std::function<std::string()>& next_name,
                                             std::uint32_t max_tries);

// Removes the directory's record: once the directory is gone, or when it
// is handed to the user to keep.
void forget_owner(const std::string& directory) noexcept;

// Removes, in one listing of parent, every directory whose name
// is_directory_name accepts and whose record names a process that no longer
// runs (none of that id, or one started at another time), then its record.
// Only the current user's records count; one that cannot be read is left.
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
// Creates the file with the bytes, failing when anything of that name
// exists; answers false (and no error) in that case.
Expected<bool> create_new_file(const std::string& path, std::string_view bytes);
// The names in the folder that end with `suffix`. The filter is applied as
// the folder is read: a shared temporary folder can hold thousands of names,
// and only a few are wanted.
Expected<std::vector<std::string>> directory_names(const std::string& path, std::string_view suffix = {});
// Whether the entry is a small regular file of the current user's (not a
// link), as a record must be.
bool is_own_record_file(const std::string& path);

}  // namespace runner
