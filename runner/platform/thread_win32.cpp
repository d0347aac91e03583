#include <windows.h>

#include "runner/platform/thread.hpp"

namespace runner {

std::uint64_t current_os_thread_id() { return ::GetCurrentThreadId(); }

}  // namespace runner
