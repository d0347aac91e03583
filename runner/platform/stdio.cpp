/*
 * Writes to standard output and error under one mutex per stream, each built on first use and held
 * until the write returns.
 */
#include "runner/platform/stdio.hpp"

namespace runner {

std::mutex& stdout_lock() {
    static std::mutex lock;
    return lock;
}

std::mutex& stderr_lock() {
    static std::mutex lock;
    return lock;
}

Status write_stdout(std::string_view bytes) {
    std::lock_guard guard(stdout_lock());
    return write_std(StdStream::Out, bytes);
}

Status write_stderr(std::string_view bytes) {
    std::lock_guard guard(stderr_lock());
    return write_std(StdStream::Err, bytes);
}

}  // namespace runner
