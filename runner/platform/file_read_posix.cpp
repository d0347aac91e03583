#include "runner/platform/file_read.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace runner {

namespace {

class ReadOnlyFile {
public:
    explicit ReadOnlyFile(int fd) : fd_(fd) {}
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    ~ReadOnlyFile() { ::close(fd_); }
    int get() const { return fd_; }

private:
    int fd_;
};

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

Expected<std::string> read_whole_file(const std::string& utf8_path) {
    // Opening a FIFO would wait for a writer that may never come, and a
    // device such as /dev/zero would be read until memory runs out: the file
    // is opened without waiting and refused unless it is a regular file.
    // O_NONBLOCK changes nothing for the reads of a regular file.
    int fd;
    do {
        fd = ::open(utf8_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return IoError::from_errno(errno);
    const ReadOnlyFile file(fd);
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) return IoError::from_errno(errno);
    if (!S_ISREG(status.st_mode)) return not_regular(status.st_mode);

    // Read straight into the result: worker threads may run on stacks far
    // smaller than a read buffer of a useful size.
    constexpr std::size_t chunk = 65536;
    std::string bytes;
    for (;;) {
        const std::size_t used = bytes.size();
        bytes.resize(used + chunk);
        const ssize_t n = ::read(file.get(), bytes.data() + used, chunk);
        if (n < 0 && errno == EINTR) {
            bytes.resize(used);
            continue;
        }
        if (n < 0) return IoError::from_errno(errno);
        bytes.resize(used + static_cast<std::size_t>(n));
        if (n == 0) return bytes;
    }
}

}  // namespace runner
