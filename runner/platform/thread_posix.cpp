#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <type_traits>

#include "runner/platform/thread.hpp"

namespace runner {

static_assert(sizeof(pthread_t) <= sizeof(std::uintptr_t) && std::is_integral_v<pthread_t>,
              "the handle keeps a pthread_t");

std::uint64_t current_os_thread_id() { return static_cast<std::uint64_t>(::syscall(SYS_gettid)); }

std::optional<std::size_t> main_thread_stack_limit() {
    // The main thread's stack grows on demand up to the soft limit.
    rlimit limit{};
    if (::getrlimit(RLIMIT_STACK, &limit) != 0) return std::nullopt;
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > SIZE_MAX) return SIZE_MAX;
    return static_cast<std::size_t>(limit.rlim_cur);
}

// The system keeps at most 15 bytes of a thread name; the runner's own copy
// (current_thread_name) is always whole.
void set_system_thread_name(const std::string& name) {
    ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
}

namespace {

// An exception that escapes the body ends the process here, through
// std::terminate and whatever hook is installed for it.
extern "C" void* thread_trampoline(void* argument) noexcept {
    std::unique_ptr<std::function<void()>> entry(static_cast<std::function<void()>*>(argument));
    (*entry)();
    return nullptr;
}

std::size_t usable_stack_size(std::size_t requested) {
    std::size_t size = requested;
    if (size < static_cast<std::size_t>(PTHREAD_STACK_MIN)) size = PTHREAD_STACK_MIN;
    // Some systems refuse sizes that are not whole pages.
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page > 0) {
        const auto p = static_cast<std::size_t>(page);
        if (size % p != 0 && size <= SIZE_MAX - p) size += p - size % p;
    }
    return size;
}

// Owns a pthread_attr_t for the span of one start.
class ThreadAttributes {
public:
    ThreadAttributes() { status_ = ::pthread_attr_init(&attr_); }
    ~ThreadAttributes() {
        if (status_ == 0) ::pthread_attr_destroy(&attr_);
    }
    ThreadAttributes(const ThreadAttributes&) = delete;
    ThreadAttributes& operator=(const ThreadAttributes&) = delete;
    int status() const { return status_; }
    pthread_attr_t* get() { return &attr_; }

private:
    pthread_attr_t attr_;
    int status_;
};

ThreadStartError start_error(int error_number) {
    // pthread_create answers EAGAIN when the system lacks the resources for
    // another thread (memory for its stack, or the thread limit).
    return ThreadStartError{error_number == EAGAIN, IoError::from_errno(error_number).description()};
}

}  // namespace

std::variant<Thread, ThreadStartError> Thread::start_native(std::function<void()> entry,
                                                            std::size_t stack_size,
                                                            const std::optional<std::string>& name) {
    ThreadAttributes attributes;
    if (attributes.status() != 0) return start_error(attributes.status());
    if (stack_size != 0) {
        if (const int error = ::pthread_attr_setstacksize(attributes.get(),
                                                          usable_stack_size(stack_size)))
            return start_error(error);
    }
    if (name) {
        entry = [inner = std::move(entry), system_name = *name] {
            set_system_thread_name(system_name);
            inner();
        };
    }
    auto owned = std::make_unique<std::function<void()>>(std::move(entry));
    pthread_t native;
    if (const int error = ::pthread_create(&native, attributes.get(), thread_trampoline, owned.get()))
        return start_error(error);
    (void)owned.release();  // the new thread owns it now
    Thread thread;
    thread.handle_ = static_cast<std::uintptr_t>(native);
    thread.joinable_ = true;
    return thread;
}

void Thread::join() {
    if (!joinable_) return;
    joinable_ = false;
    ::pthread_join(static_cast<pthread_t>(handle_), nullptr);
}

void Thread::detach() {
    if (!joinable_) return;
    joinable_ = false;
    ::pthread_detach(static_cast<pthread_t>(handle_));
}

}  // namespace runner
