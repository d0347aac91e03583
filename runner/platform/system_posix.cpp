#include "runner/platform/system.hpp"

#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "runner/text/escape.hpp"
#include "runner/text/utf8.hpp"

namespace runner {

std::variant<std::vector<std::string>, InvalidArgument> collect_arguments(int argc, char** argv) {
    std::vector<std::string> arguments;
    arguments.reserve(argc > 0 ? static_cast<std::size_t>(argc) : 0);
    for (int i = 0; i < argc; ++i) {
        const std::string_view argument = argv[i] != nullptr ? argv[i] : "";
        if (!is_valid_utf8(argument)) {
            return InvalidArgument{static_cast<std::size_t>(i), escape_bytes(argument)};
        }
        arguments.emplace_back(argument);
    }
    return arguments;
}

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
