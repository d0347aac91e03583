// The platform-neutral half of the thread type: names and the start hook.
// The *_posix / *_win32 halves create, join and detach the native threads.
#include "runner/platform/thread.hpp"

#include <atomic>
#include <optional>
#include <utility>

namespace runner {

namespace {
// A view of text owned elsewhere, so that nothing runs when a thread ends:
// destructors of per-thread objects run at thread exit under the system's
// loader lock on Windows, where they deadlock with the threading runtime and
// may find the compiler's emulated per-thread storage already freed.
thread_local std::string_view thread_name;
thread_local bool thread_named = false;
std::atomic<ThreadStartHook> start_hook{nullptr};
}  // namespace

std::string current_thread_name() {
    return thread_named ? std::string(thread_name) : std::string("<unnamed>");
}

void set_current_thread_name(std::string_view name) {
    thread_name = name;
    thread_named = true;
}

void set_thread_start_hook(ThreadStartHook hook) { start_hook.store(hook); }

std::variant<Thread, ThreadStartError> Thread::start(std::function<void()> body,
                                                     ThreadOptions options) {
    std::function<void()> inherited;
    if (const ThreadStartHook hook = start_hook.load()) inherited = hook();
    // The entry owns the name and what the hook handed over until the thread
    // ends: the thread's own state only points at them.
    auto entry = [name = options.name, inherited = std::move(inherited),
                  body = std::move(body)]() mutable {
        if (name) set_current_thread_name(*name);
        if (inherited) inherited();
        body();
    };
    return start_native(std::move(entry), options.stack_size, options.name);
}

Expected<Thread> Thread::spawn(std::function<void()> body, ThreadOptions options) {
    auto started = start(std::move(body), std::move(options));
    if (auto* error = std::get_if<ThreadStartError>(&started)) return IoError(error->message);
    return std::move(std::get<Thread>(started));
}

Thread::Thread(Thread&& other) noexcept
    : handle_(std::exchange(other.handle_, 0)), joinable_(std::exchange(other.joinable_, false)) {}

Thread& Thread::operator=(Thread&& other) noexcept {
    if (this != &other) {
        if (joinable_) join();
        handle_ = std::exchange(other.handle_, 0);
        joinable_ = std::exchange(other.joinable_, false);
    }
    return *this;
}

Thread::~Thread() {
    if (joinable_) join();
}

}  // namespace runner
