#include <windows.h>

#include <cstdint>
#include <memory>

#include "runner/platform/support_win32.hpp"
#include "runner/platform/thread.hpp"

namespace runner {

std::uint64_t current_os_thread_id() { return ::GetCurrentThreadId(); }

// The main thread's stack is as large as the program was linked with, and
// the runner cannot tell how much of it its own start used: cases keep
// their worker here.
std::optional<std::size_t> main_thread_stack_limit() { return std::nullopt; }

// The call exists from Windows 10 1607 on, so it is looked up rather than
// linked; without it the name is the runner's own only.
void set_system_thread_name(const std::string& name) {
    using SetThreadDescriptionCall = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    static const auto call = reinterpret_cast<SetThreadDescriptionCall>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    const std::optional<std::wstring> wide = win32::to_utf16(name);
    if (call != nullptr && wide) (void)call(::GetCurrentThread(), wide->c_str());
}

namespace {

// An exception that escapes the body ends the process here, through
// std::terminate and whatever hook is installed for it.
DWORD WINAPI thread_trampoline(void* argument) noexcept {
    std::unique_ptr<std::function<void()>> entry(static_cast<std::function<void()>*>(argument));
    (*entry)();
    return 0;
}

// The error codes with which the system says it is short of memory, address
// space or kernel resources for another thread for now: the would-block kind.
bool is_resource_shortage(DWORD code) {
    switch (code) {
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
        case ERROR_COMMITMENT_LIMIT:
        case ERROR_NO_SYSTEM_RESOURCES:
        case ERROR_NONPAGED_SYSTEM_RESOURCES:
        case ERROR_PAGED_SYSTEM_RESOURCES:
        case ERROR_MAX_THRDS_REACHED: return true;
        default: return false;
    }
}

// Why a stack of that size can never be had, as the POSIX half's system
// answers it; ERROR_SUCCESS when it might. CreateThread rounds the size up
// to its granularity without a check, so a size near the top of the range
// would wrap round and crash the start instead of failing it: such a size
// is invalid, as it is to pthread_create, and any other larger than the
// address space a process has is short of memory.
DWORD impossible_stack(std::size_t stack_size) {
    constexpr std::size_t rounding_room = std::size_t{1} << 20;
    if (stack_size > SIZE_MAX - rounding_room) return ERROR_INVALID_PARAMETER;
    SYSTEM_INFO info{};
    ::GetSystemInfo(&info);
    const auto low = reinterpret_cast<std::uintptr_t>(info.lpMinimumApplicationAddress);
    const auto high = reinterpret_cast<std::uintptr_t>(info.lpMaximumApplicationAddress);
    return stack_size > high - low ? ERROR_NOT_ENOUGH_MEMORY : ERROR_SUCCESS;
}

}  // namespace

std::variant<Thread, ThreadStartError> Thread::start_native(std::function<void()> entry,
                                                            std::size_t stack_size,
                                                            const std::optional<std::string>& name) {
    if (name) {
        entry = [inner = std::move(entry), system_name = *name] {
            set_system_thread_name(system_name);
            inner();
        };
    }
    if (const DWORD code = impossible_stack(stack_size); code != ERROR_SUCCESS)
        return ThreadStartError{is_resource_shortage(code), IoError::from_win32(code).description()};
    auto owned = std::make_unique<std::function<void()>>(std::move(entry));
    // CreateThread rather than _beginthreadex, whose stack size is 32 bits
    // wide. The size reserves address space; the system commits pages as
    // the stack grows and rounds the size up to its own granularity.
    DWORD id = 0;
    const HANDLE native = ::CreateThread(nullptr, stack_size, thread_trampoline, owned.get(),
                                         stack_size != 0 ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0, &id);
    if (native == nullptr) {
        const DWORD code = ::GetLastError();
        return ThreadStartError{is_resource_shortage(code), IoError::from_win32(code).description()};
    }
    (void)owned.release();  // the new thread owns it now
    Thread thread;
    thread.handle_ = reinterpret_cast<std::uintptr_t>(native);
    thread.joinable_ = true;
    return thread;
}

void Thread::join() {
    if (!joinable_) return;
    joinable_ = false;
    const HANDLE native = reinterpret_cast<HANDLE>(handle_);
    ::WaitForSingleObject(native, INFINITE);
    ::CloseHandle(native);
}

void Thread::detach() {
    if (!joinable_) return;
    joinable_ = false;
    ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

}  // namespace runner
