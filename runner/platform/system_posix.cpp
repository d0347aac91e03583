#include "runner/platform/system.hpp"

#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "runner/text/utf8.hpp"

namespace runner {

std::optional<std::string> env_var(const char* name) {
    // Nothing in this program writes the environment, so reading it from
    // any thread is safe.
    const char* value = std::getenv(name);
    if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

std::uint64_t available_processors() {
#ifdef __linux__
    // The affinity mask is what the process may really use (taskset, cgroup
    // cpusets), which can be fewer than the machine has.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<std::uint64_t>(count);
    }
#endif
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<std::uint64_t>(online) : 1;
}

}  // namespace runner
