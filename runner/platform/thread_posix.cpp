#include <sys/syscall.h>
#include <unistd.h>

#include "runner/platform/thread.hpp"

namespace runner {

std::uint64_t current_os_thread_id() { return static_cast<std::uint64_t>(::syscall(SYS_gettid)); }

}  // namespace runner
