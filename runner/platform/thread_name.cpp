/*
 * Keeps each thread's name as its own string; a thread that never set one reads "<unnamed>".
 */
#include <optional>
#include <utility>

#include "runner/platform/thread.hpp"

namespace runner {

namespace {
thread_local std::optional<std::string> thread_name;
}

std::string current_thread_name() { return thread_name ? *thread_name : "<unnamed>"; }

void set_current_thread_name(std::string name) { thread_name = std::move(name); }

}  // namespace runner
