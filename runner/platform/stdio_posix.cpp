#include "runner/platform/stdio.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace runner {

Status write_std(StdStream stream, std::string_view bytes) {
    const int fd = stream == StdStream::Out ? STDOUT_FILENO : STDERR_FILENO;
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return IoError::from_errno(errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

bool stdout_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }

void ignore_broken_pipe_signal() {
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

void hold_closed_standard_streams() {
    for (const int slot : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(slot, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor is this slot. Opened for reading only,
        // it refuses every write with EBADF, just as the closed stream did.
        int fd;
        do {
            fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0 && fd != slot) ::close(fd);
    }
}

}  // namespace runner
