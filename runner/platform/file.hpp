// Files: reading one whole, and writing one straight through to the system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runner/io_error.hpp"

namespace runner {

// The path as the system's calls take it at any length: on Windows the
// extended-length form (\\?\...) of the absolute path when the plain one
// is too long for them, else (and always on POSIX) the path as it is.
std::string long_path_form(const std::string& utf8_path);

// Every byte of the file, unchanged. The file is opened close-on-exec, so a
// child started meanwhile by another thread never inherits it. Only a
// regular file is read: anything else (a FIFO, a device, a folder) is an
// error at once, whose description says what the file is. A file longer
// than `limit` bytes is an error too, "the file is larger than LIMIT bytes",
// found without reading more than the limit.
Expected<std::string> read_whole_file(const std::string& utf8_path,
                                      std::size_t limit = SIZE_MAX);

// The error of a file beyond read_whole_file's limit.
IoError file_too_large(std::size_t limit);

// As read_whole_file, but a symbolic link at the path's end (on Windows,
// any reparse point: a symbolic link or a junction) is refused, not
// followed: "the file is a symbolic link, which is not followed". For a
// file whose name anyone may have given to something else meanwhile.
Expected<std::string> read_file_not_followed(const std::string& utf8_path, std::size_t limit);

// Files below a folder that something else may have changed (a tool's
// home), found by a path relative to it.
enum class EntryKind { missing, regular, folder, link, other };

struct FoundEntry {
    EntryKind kind = EntryKind::missing;
    // The first parts of the relative path (with "/") that are of that
    // kind: the whole path, or for a link or a missing entry the parts up to
    // the one that is a link or is not there.
    std::string parts;
};

// What the relative path ("/" between its parts) names below the folder,
// reached part by part from the open folder (on POSIX its descriptor, on
// Windows a handle held on each folder on the way), so that no symbolic
// link (on Windows, no reparse point) is ever followed, on the way or at
// the end: a link is answered as a link. A part on the way that is not a
// folder makes the entry missing. The folder itself is not followed either:
// a link put in its place is not the folder. A path that could name
// anything outside the folder (absolute, with an empty, "." or ".." part, a
// NUL, a backslash or a colon) is an error, as is any failure of the
// system's.
Expected<FoundEntry> find_below(const std::string& utf8_folder, std::string_view relative);

// The bytes of the regular file the relative path names below the folder,
// found as find_below finds it. A link on the way or at the end is an error
// "PARTS is a symbolic link, which is not followed"; what is no regular file
// and a file longer than `limit` are errors as for read_whole_file.
Expected<std::string> read_file_below(const std::string& utf8_folder, std::string_view relative,
                                      std::size_t limit);

// A file with no buffering of its own: every write is in the file when
// write() returns.
class OutputFile {
public:
    // Creates the file, or empties it when it exists. Opened close-on-exec.
    static Expected<OutputFile> create(const std::string& utf8_path);

    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    // Writes every byte, or answers the first error.
    Status write(std::string_view bytes);

private:
    explicit OutputFile(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_ = -1;
};

// Writes the bytes as the whole content of the file, creating it or
// replacing what it held. Errors are in the diagnostic form that names the
// path (os_error.hpp), for example
// "PermissionDenied: Permission denied (os error 13), path: /x/settings.json".
Status write_whole_file(const std::string& utf8_path, std::string_view bytes);

// The same, all at once: the bytes go to a new file in the same folder,
// which is then renamed over the path. A reader, or a run stopped part-way,
// finds the old content or the new one and never a part of it; a failed
// write leaves the old file as it was. Errors in the same form.
Status replace_file_atomically(const std::string& utf8_path, std::string_view bytes);

namespace file_detail {

// The parts of a path find_below may take, or the error that refuses it.
Expected<std::vector<std::string>> parts_below(std::string_view relative);

// A temporary file of replace_file_atomically, registered from its creation
// until it is renamed or removed, so that the clean-up at exit (an
// interrupted run ends through exit too) removes a file that a case thread
// was still writing when the process began to end.
class PendingFile {
public:
    // Takes the registry's lock: create the file while it is held, then
    // name it. Once the clean-up at exit has begun this never returns, and
    // so no file is created behind it.
    PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    // Registers the file and lets the lock go.
    void created(const std::string& utf8_path);
    // Forgets the file; the caller has renamed or removed it by then.
    ~PendingFile();

private:
    std::string path_;
    bool locked_ = true;
};

// Removes the file, if it can, without a word: the clean-up at exit.
void remove_file_quietly(const std::string& utf8_path) noexcept;

}  // namespace file_detail

}  // namespace runner
