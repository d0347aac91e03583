// Thread names and ids as the failure report shows them.
#pragma once

#include <cstdint>
#include <string>

namespace runner {

// The name given to the current thread by the runner: "main" once the entry
// has named the main thread, the case name on a worker, "<unnamed>" else.
std::string current_thread_name();
void set_current_thread_name(std::string name);

// The operating system's numeric id of the current thread.
std::uint64_t current_os_thread_id();

}  // namespace runner
