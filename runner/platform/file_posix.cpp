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

}  // namespace

std::string long_path_form(const std::string& utf8_path) { return utf8_path; }

Expected<std::string> read_whole_file(const std::string& utf8_path, std::size_t limit) {
    // Opening a FIFO would wait for a writer that may never come, and a
    // device such as /dev/zero would be read until memory runs out: the file
    // is opened without waiting and refused unless it is a regular file.
    // O_NONBLOCK changes nothing for the reads of a regular file.
    int fd;
    do {
        fd = ::open(utf8_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return IoError::from_errno(errno);
    const FileDescriptor file(fd);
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
