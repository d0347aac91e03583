// The bare loops' wait for a child's output: both pipes drained in the
// thread that started the child, with one poll, until both end. What the
// runner's start is measured against.
#pragma once

#include <poll.h>
#include <unistd.h>

namespace bench {

inline void drain(int out, int err) {
    pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    char buffer[65536];
    for (int open = 2; open > 0;) {
        if (::poll(fds, 2, -1) < 0) continue;
        for (pollfd& fd : fds) {
            if (fd.fd < 0 || fd.revents == 0) continue;
            if (::read(fd.fd, buffer, sizeof buffer) <= 0) {
                ::close(fd.fd);
                fd.fd = -1;
                --open;
            }
        }
    }
}

}  // namespace bench
