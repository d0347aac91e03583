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

    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n == 0) return bytes;
        if (n < 0) {
            if (errno == EINTR) continue;
            return IoError::from_errno(errno);
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace runner
