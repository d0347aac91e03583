/*
 * Answers the lookup's questions through getenv, the password database, stat and a bounded read.
 * The home directory comes from HOME by way of environment_variable, and from the user's passwd
 * entry when HOME is unset or empty. read_file_prefix opens first and then checks the type on the
 * open descriptor, so the file checked is the file read, whatever happens to the path meanwhile.
 */
#include "runner/platform/terminal_host.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace runner::terminal_host {

namespace {

// Closes the descriptor on each return of read_file_prefix after the open; a copy would close the
// same number twice.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

std::optional<std::string> environment_variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::optional<std::string> home_directory() {
    if (auto home = environment_variable("HOME"); home && !home->empty()) return home;
    long size_hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size_hint > 0 ? static_cast<std::size_t>(size_hint) : 4096);
    struct passwd entry;
    struct passwd* found = nullptr;
    // getpwuid_r returns its error instead of setting errno, and ERANGE means the buffer is too
    // small. From 4096 bytes, eight doublings reach 1 MiB, where a last try is made.
    while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0')
        return std::nullopt;
    // Copied, since pw_dir points into the local buffer.
    return std::string(found->pw_dir);
}

bool path_exists(const std::string& path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0;
}

Expected<std::string> read_file_prefix(const std::string& path, std::size_t max_bytes) {
    int raw;
    do {
        // Non-blocking so that opening a pipe with no writer cannot wait.
        raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (raw < 0 && errno == EINTR);
    if (raw < 0) return IoError::from_errno(errno);
    const FileDescriptor fd(raw);

    struct stat status;
    if (::fstat(fd.get(), &status) != 0) return IoError::from_errno(errno);
    if (S_ISDIR(status.st_mode)) return IoError::from_errno(EISDIR);
    if (!S_ISREG(status.st_mode)) return IoError("not a regular file");

    // Sized by the file, not by the limit: zeroing a buffer of the limit's
    // size cost more than reading a description. One byte over the size
    // shows a file that grew since; the buffer then grows up to the limit.
    const auto size = static_cast<std::size_t>(status.st_size > 0 ? status.st_size : 0);
    std::string bytes(std::min(max_bytes, size + 1), '\0');
    std::size_t filled = 0;
    while (filled < max_bytes) {
        // A full buffer must grow before the next read: asking for zero bytes returns 0, which
        // would pass for the end of the file. A 10-byte file gets 11 bytes, so its second read has
        // room and ends the loop.
        if (filled == bytes.size()) bytes.resize(std::min(max_bytes, bytes.size() * 2 + 4096), '\0');
        const ssize_t n = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            return IoError::from_errno(errno);
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    bytes.resize(filled);
    return bytes;
}

}  // namespace runner::terminal_host
