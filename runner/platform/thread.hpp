// The runner's own thread type (a name, a stack size, start refusals told
// apart), thread names and ids as the failure report shows them, and the
// thread-start hook.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "runner/io_error.hpp"

namespace runner {

// The name given to the current thread by the runner: "main" once the entry
// has named the main thread, the case name on a worker, "<unnamed>" else.
std::string current_thread_name();
// The text is not copied: it must stay unchanged for as long as the thread
// runs (a literal, or text owned by the thread's start function).
void set_current_thread_name(std::string_view name);

// Gives the current thread the name where the system keeps thread names
// (shortened where the system keeps fewer bytes), for debuggers and tools.
void set_system_thread_name(const std::string& name);

// The operating system's numeric id of the current thread.
std::uint64_t current_os_thread_id();

// How far the main thread's stack may grow, in bytes (SIZE_MAX for no
// limit); nothing where the system fixes it otherwise or does not say.
std::optional<std::size_t> main_thread_stack_limit();

struct ThreadOptions {
    // Shown by current_thread_name() on the new thread (and, shortened,
    // to debuggers). Without one the thread is "<unnamed>".
    std::optional<std::string> name;
    // Bytes of stack; 0 takes the platform's default. Sizes below the
    // platform's minimum are raised to it.
    std::size_t stack_size = 0;
};

// Why the system refused a new thread.
struct ThreadStartError {
    // The system is short of a resource for now (the would-block kind).
    bool would_block = false;
    // The system's error text.
    std::string message;
};

// A started thread. Destroying one that was neither joined nor detached
// joins it, so a body may safely use the creator's locals. An exception
// that escapes the body ends the process (see exec/run_loop.hpp for the
// report it leaves while capture is on).
class Thread {
public:
    // Starts `body` on a new thread. The thread-start hook, when one is
    // installed, runs first on the new thread with what it took from the
    // creating thread.
    static std::variant<Thread, ThreadStartError> start(std::function<void()> body,
                                                        ThreadOptions options = {});
    // The same, for callers that only need the system's error text.
    static Expected<Thread> spawn(std::function<void()> body, ThreadOptions options = {});

    Thread() = default;
    Thread(Thread&& other) noexcept;
    Thread& operator=(Thread&& other) noexcept;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    ~Thread();

    bool joinable() const { return joinable_; }
    // Waits for the body to end.
    void join();
    // Lets the thread run on unowned; it ends with its body or the process.
    void detach();

private:
    // The platform half: a native thread with the stack size, carrying the
    // name where the system keeps thread names.
    static std::variant<Thread, ThreadStartError> start_native(
        std::function<void()> entry, std::size_t stack_size, const std::optional<std::string>& name);
    std::uintptr_t handle_ = 0;
    bool joinable_ = false;
};

// The thread-start hook: called on the creating thread at every
// Thread::start; what it answers runs first on the new thread. Installing
// nullptr removes it. Install and remove while no other thread starts one.
using ThreadStartHook = std::function<void()> (*)();
void set_thread_start_hook(ThreadStartHook hook);

}  // namespace runner
