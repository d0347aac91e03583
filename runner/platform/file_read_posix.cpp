#include "runner/platform/file_read.hpp"

#include <cerrno>
#include <fcntl.h>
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

}  // namespace

Expected<std::string> read_whole_file(const std::string& utf8_path) {
    int fd;
    do {
        fd = ::open(utf8_path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return IoError::from_errno(errno);
    const ReadOnlyFile file(fd);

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
