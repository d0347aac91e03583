#include <windows.h>

#include <memory>

#include "runner/platform/support_win32.hpp"
#include "runner/platform/thread.hpp"

namespace runner {

std::uint64_t current_os_thread_id() { return ::GetCurrentThreadId(); }

namespace {

// An exception that escapes the body ends the process here, through
// std::terminate and whatever hook is installed for it.
DWORD WINAPI thread_trampoline(void* argument) noexcept {
    std::unique_ptr<std::function<void()>> entry(static_cast<std::function<void()>*>(argument));
    (*entry)();
    return 0;
}

// Shows the name to debuggers and tools. The call exists from Windows 10
// 1607 on, so it is looked up rather than linked; without it the name is
// the runner's own only.
void set_system_thread_name(const std::string& name) {
    using SetThreadDescriptionCall = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    static const auto call = reinterpret_cast<SetThreadDescriptionCall>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    const std::optional<std::wstring> wide = win32::to_utf16(name);
    if (call != nullptr && wide) (void)call(::GetCurrentThread(), wide->c_str());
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
