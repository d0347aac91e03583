#include "runner/platform/thread.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

#include "runner/platform/support_win32.hpp"

namespace runner {
namespace {

// The thread's description as debuggers see it; nothing where the system
// has no such call.
std::optional<std::string> system_thread_name() {
    using GetThreadDescriptionCall = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    const auto call = reinterpret_cast<GetThreadDescriptionCall>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
    PWSTR description = nullptr;
    if (call == nullptr || FAILED(call(::GetCurrentThread(), &description))) return std::nullopt;
    std::optional<std::string> name = win32::to_utf8(description);
    ::LocalFree(description);
    return name;
}

TEST(Thread, CarriesItsNameAndStackSize) {
    const std::string case_name = "a_case_name_longer_than_fifteen_\xc3\xa9";
    std::string name;
    std::optional<std::string> system_name;
    ULONG_PTR low = 0;
    ULONG_PTR high = 0;
    auto thread = Thread::spawn(
        [&] {
            name = current_thread_name();
            system_name = system_thread_name();
            ::GetCurrentThreadStackLimits(&low, &high);
        },
        // Larger than the default of the program's image, which the thread
        // would get were the size not applied.
        {case_name, 12 * 1024 * 1024});
    ASSERT_TRUE(thread.ok()) << thread.error().description();
    thread->join();
    EXPECT_EQ(name, case_name);
    if (system_name) {
        EXPECT_EQ(*system_name, case_name);
    }
    EXPECT_GE(high - low, 12u * 1024 * 1024);
}

TEST(Thread, AnImpossibleStackIsRefusedAsWouldBlock) {
    // More address space than the machine has: refused for lack of memory;
    // a size so near the top of the range that rounding it to whole pages
    // would wrap round: refused as invalid, never a crash.
    const std::pair<std::size_t, bool> cases[] = {
        {std::size_t{1} << 62, true}, {SIZE_MAX / 2 + 1, true}, {SIZE_MAX - 4095, false}, {SIZE_MAX, false}};
    for (const auto& [size, would_block] : cases) {
        auto started = Thread::start([] {}, {std::nullopt, size});
        ASSERT_TRUE(std::holds_alternative<ThreadStartError>(started)) << size;
        const ThreadStartError& error = std::get<ThreadStartError>(started);
        EXPECT_EQ(error.would_block, would_block) << size << ": " << error.message;
        EXPECT_NE(error.message.find("(os error "), std::string::npos) << error.message;
    }
}

TEST(Thread, TheOsIdIsTheSystemsThreadId) {
    DWORD seen = 0;
    std::uint64_t reported = 0;
    Thread::spawn([&] {
        seen = ::GetCurrentThreadId();
        reported = current_os_thread_id();
    })->join();
    EXPECT_EQ(reported, seen);
}

}  // namespace
}  // namespace runner
