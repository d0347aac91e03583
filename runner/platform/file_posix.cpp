#include "runner/platform/file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "runner/platform/file_descriptor.hpp"
#include "runner/platform/os_error.hpp"
#include "runner/platform/random_name.hpp"

namespace runner {

namespace {

// What a file that is not a regular file is, for the reason a read is
// refused; a folder gets the system's own message, as a read of it would.
IoError not_regular(mode_t mode) {
    if (S_ISDIR(mode)) return IoError::from_errno(EISDIR);
    const char* what = S_ISFIFO(mode)  ? "a FIFO"
                       : S_ISCHR(mode) ? "a character device"
                       : S_ISBLK(mode) ? "a block device"
                       : S_ISSOCK(mode) ? "a socket"
                                        : "of an unknown type";
    return IoError(std::string("the file is ") + what + ", not a regular file");
}

// Every byte of an open file, refused unless it is a regular file of at
// most `limit` bytes.
Expected<std::string> read_open_file(const FileDescriptor& file, std::size_t limit) {
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) return IoError::from_errno(errno);
    if (!S_ISREG(status.st_mode)) return not_regular(status.st_mode);
    if (static_cast<std::uintmax_t>(status.st_size) > limit) return file_too_large(limit);

    // Read straight into the result: worker threads may run on stacks far
    // smaller than a read buffer of a useful size. The first read asks for
    // the size the file has, plus one byte that tells a file that grew; a
    // read that comes back short is followed by a small one that should see
    // the end, so that no large buffer is filled with zeros for nothing.
    constexpr std::size_t chunk = 65536;
    constexpr std::size_t probe = 256;
    std::string bytes;
    std::size_t next = static_cast<std::size_t>(status.st_size) + 1;
    for (;;) {
        const std::size_t used = bytes.size();
        // One byte beyond the limit tells a file that grew past it.
        if (used > limit) return file_too_large(limit);
        const std::size_t want = limit - used < next ? limit - used + 1 : next;
        bytes.resize(used + want);
        const ssize_t n = ::read(file.get(), bytes.data() + used, want);
        if (n < 0 && errno == EINTR) {
            bytes.resize(used);
            continue;
        }
        if (n < 0) return IoError::from_errno(errno);
        bytes.resize(used + static_cast<std::size_t>(n));
        if (n == 0) return bytes;
        next = static_cast<std::size_t>(n) < want ? probe : chunk;
    }
}

int open_at_retrying(int at, const char* path, int flags) {
    int fd;
    do {
        fd = ::openat(at, path, flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool is_link_at(int at, const char* path) {
    struct stat status {};
    return ::fstatat(at, path, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode);
}

// Opening a FIFO would wait for a writer that may never come, and a device
// such as /dev/zero would be read until memory runs out: a file is opened
// without waiting and refused unless it is a regular file. O_NONBLOCK
// changes nothing for the reads of a regular file.
constexpr int file_flags = O_RDONLY | O_NONBLOCK;
// A folder on the way below another, never a link in its place.
constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW;

IoError link_not_followed(const std::string& what) {
    return IoError(what + " is a symbolic link, which is not followed");
}

}  // namespace

std::string long_path_form(const std::string& utf8_path) { return utf8_path; }

Expected<std::string> read_whole_file(const std::string& utf8_path, std::size_t limit) {
    const FileDescriptor file(open_at_retrying(AT_FDCWD, utf8_path.c_str(), file_flags));
    if (!file.open()) return IoError::from_errno(errno);
    return read_open_file(file, limit);
}

Expected<std::string> read_file_not_followed(const std::string& utf8_path, std::size_t limit) {
    const FileDescriptor file(open_at_retrying(AT_FDCWD, utf8_path.c_str(), file_flags | O_NOFOLLOW));
    if (!file.open()) {
        const int error = errno;
        if (is_link_at(AT_FDCWD, utf8_path.c_str())) return link_not_followed("the file");
        return IoError::from_errno(error);
    }
    return read_open_file(file, limit);
}

namespace {

// The walk of find_below and read_file_below to the folder that holds the
// path's last part.
struct Walk {
    FileDescriptor parent;  // open when the walk got there
    FoundEntry stopped;     // else the link or the missing entry on the way
};

Expected<Walk> walk_to_last(const std::string& folder, const std::vector<std::string>& parts) {
    Walk walk;
    // A slash at the end would have the system follow a link there.
    std::string base = folder;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    walk.parent.reset(open_at_retrying(AT_FDCWD, base.c_str(), folder_flags));
    if (!walk.parent.open()) {
        const int error = errno;
        if (is_link_at(AT_FDCWD, base.c_str())) return link_not_followed("the folder " + folder);
        return IoError::from_errno(error);
    }
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if (!walk.stopped.parts.empty()) walk.stopped.parts += '/';
        walk.stopped.parts += parts[i];
        FileDescriptor next(open_at_retrying(walk.parent.get(), parts[i].c_str(), folder_flags));
        if (!next.open()) {
            const int error = errno;
            const bool link = is_link_at(walk.parent.get(), parts[i].c_str());
            walk.parent.reset();
            if (link) {
                walk.stopped.kind = EntryKind::link;
                return walk;
            }
            // Nothing there, or something that is no folder.
            if (error == ENOENT || error == ENOTDIR) return walk;
            return IoError::from_errno(error);
        }
        walk.parent = std::move(next);
    }
    return walk;
}

}  // namespace

Expected<FoundEntry> find_below(const std::string& utf8_folder, std::string_view relative) {
    auto parts = file_detail::parts_below(relative);
    if (!parts) return parts.error();
    auto walk = walk_to_last(utf8_folder, *parts);
    if (!walk) return walk.error();
    if (!walk->parent.open()) return walk->stopped;
    FoundEntry found{EntryKind::missing, std::string(relative)};
    struct stat status {};
    if (::fstatat(walk->parent.get(), parts->back().c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return found;
        return IoError::from_errno(errno);
    }
    found.kind = S_ISREG(status.st_mode)   ? EntryKind::regular
                 : S_ISDIR(status.st_mode) ? EntryKind::folder
                 : S_ISLNK(status.st_mode) ? EntryKind::link
                                           : EntryKind::other;
    return found;
}

Expected<std::string> read_file_below(const std::string& utf8_folder, std::string_view relative,
                                      std::size_t limit) {
    auto parts = file_detail::parts_below(relative);
    if (!parts) return parts.error();
    auto walk = walk_to_last(utf8_folder, *parts);
    if (!walk) return walk.error();
    if (!walk->parent.open()) {
        if (walk->stopped.kind == EntryKind::link) return link_not_followed(walk->stopped.parts);
        return IoError::from_errno(ENOENT);
    }
    const char* last = parts->back().c_str();
    const FileDescriptor file(open_at_retrying(walk->parent.get(), last, file_flags | O_NOFOLLOW));
    if (!file.open()) {
        const int error = errno;
        if (is_link_at(walk->parent.get(), last)) return link_not_followed(std::string(relative));
        return IoError::from_errno(error);
    }
    return read_open_file(file, limit);
}

Expected<OutputFile> OutputFile::create(const std::string& utf8_path) {
    int fd;
    do {
        fd = ::open(utf8_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return IoError::from_errno(errno);
    return OutputFile(fd);
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0) ::close(static_cast<int>(handle_));
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

OutputFile::~OutputFile() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

Status OutputFile::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return IoError::from_errno(errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

namespace {

// A descriptor closed when it goes, unless it was closed on purpose first to
// learn whether the close itself failed.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // A failed close can be the first report of a failed write (NFS, quotas).
    int close() { return ::close(std::exchange(fd_, -1)); }

private:
    int fd_;
};

int open_retrying(const std::string& path, int flags) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Every byte, then the close; the errno of the first step that failed, or 0.
int write_and_close(Descriptor& file, std::string_view bytes, bool sync) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(file.get(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (sync && ::fsync(file.get()) != 0) return errno;
    if (file.close() != 0 && errno != EINTR) return errno;
    return 0;
}

// Removes the temporary file of a replacement that did not go through.
class TemporaryFile {
public:
    explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    const std::string& path() const { return path_; }
    void keep() { path_.clear(); }

private:
    std::string path_;
};

}  // namespace

Status write_whole_file(const std::string& utf8_path, std::string_view bytes) {
    Descriptor file(open_retrying(utf8_path, O_WRONLY | O_CREAT | O_TRUNC));
    if (file.get() < 0) return os_error(errno, utf8_path);
    if (const int error = write_and_close(file, bytes, false); error != 0)
        return os_error(error, utf8_path);
    return {};
}

namespace file_detail {

void remove_file_quietly(const std::string& utf8_path) noexcept { (void)::unlink(utf8_path.c_str()); }

}  // namespace file_detail

Status replace_file_atomically(const std::string& utf8_path, std::string_view bytes) {
    // A hidden name beside the file, so that the rename stays within one
    // file system and a leftover of a killed run is plain to see as such.
    const std::size_t slash = utf8_path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : utf8_path.substr(0, slash + 1);
    const std::string base = utf8_path.substr(folder.size());
    constexpr int max_names = 100;
    std::string temporary;
    int fd = -1;
    file_detail::PendingFile pending;
    for (int tries = 0; fd < 0 && tries < max_names; ++tries) {
        temporary = folder + random_name("." + base + ".", 6);
        fd = open_retrying(temporary, O_WRONLY | O_CREAT | O_EXCL);
        if (fd < 0 && errno != EEXIST) return os_error(errno, temporary);
    }
    if (fd < 0) return os_error(EEXIST, temporary);
    pending.created(temporary);
    TemporaryFile written(temporary);
    Descriptor file(fd);
    // Synced before the rename: a crash right after it must not leave an
    // empty file where the old content was.
    if (const int error = write_and_close(file, bytes, true); error != 0)
        return os_error(error, temporary);
    if (::rename(temporary.c_str(), utf8_path.c_str()) != 0) return os_error(errno, utf8_path);
    written.keep();
    return {};
}

}  // namespace runner
