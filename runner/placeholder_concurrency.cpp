// Placeholder until the command line lands.
#include <thread>

#include "runner/options.hpp"

namespace runner {

std::uint64_t default_concurrency() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

std::uint64_t thread_count(const RunOptions& options) {
    return options.test_threads ? *options.test_threads : default_concurrency();
}

}  // namespace runner
