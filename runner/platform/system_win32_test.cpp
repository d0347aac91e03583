#include "runner/platform/system.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "runner/platform/support_win32.hpp"
#include "runner/platform/testing/environment.hpp"

namespace runner {
namespace {

TEST(EnvVar, ReadsTheSystemsTextAsUtf8) {
    const std::wstring long_value(5000, L'v');
    const testing::ScopedEnv plain("GOLDEN_ENV_PLAIN", std::wstring(L"caf\u00e9 \U0001F600"));
    const testing::ScopedEnv empty("GOLDEN_ENV_EMPTY", std::wstring(L""));
    const testing::ScopedEnv longer("GOLDEN_ENV_LONG", long_value);
    const testing::ScopedEnv broken("GOLDEN_ENV_BROKEN", std::wstring(L"a\xd800z"));

    EXPECT_EQ(env_var("GOLDEN_ENV_PLAIN"), "caf\xc3\xa9 \xf0\x9f\x98\x80");
    EXPECT_EQ(env_var("golden_env_plain"), "caf\xc3\xa9 \xf0\x9f\x98\x80");  // names know no case
    EXPECT_EQ(env_var("GOLDEN_ENV_EMPTY"), "");
    EXPECT_EQ(env_var("GOLDEN_ENV_LONG"), std::string(5000, 'v'));
    // An unpaired surrogate is no text: the variable counts as unset.
    EXPECT_EQ(env_var("GOLDEN_ENV_BROKEN"), std::nullopt);
    EXPECT_EQ(env_var("GOLDEN_ENV_NEVER_SET"), std::nullopt);
}

TEST(AvailableProcessors, IsTheCountOfTheSystemInformation) {
    SYSTEM_INFO info;
    ::GetSystemInfo(&info);
    EXPECT_EQ(available_processors(), info.dwNumberOfProcessors);
    EXPECT_GE(available_processors(), 1u);
}

// Starts tests/windows/process_child.cpp, built beside this program, with
// the raw command line, and answers its exit code and standard error.
std::pair<DWORD, std::string> run_child(const std::wstring& arguments) {
    wchar_t self[MAX_PATH * 2];
    const std::wstring path(self, ::GetModuleFileNameW(nullptr, self, MAX_PATH * 2));
    const std::wstring child = path.substr(0, path.find_last_of(L"\\/") + 1) + L"process_child.exe";
    std::wstring line = L"process_child " + arguments;

    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    EXPECT_TRUE(::CreatePipe(&read, &write, &inheritable, 0));
    win32::Handle read_end(read);
    win32::Handle write_end(write);
    ::SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdError = write;
    PROCESS_INFORMATION started{};
    EXPECT_TRUE(::CreateProcessW(child.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                 nullptr, &startup, &started));
    const win32::Handle process(started.hProcess);
    const win32::Handle thread(started.hThread);
    write_end.reset();
    std::string error;
    char buffer[256];
    DWORD got = 0;
    while (::ReadFile(read_end.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) error.append(buffer, got);
    ::WaitForSingleObject(process.get(), INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(process.get(), &code);
    return {code, error};
}

TEST(CollectArguments, AnUnpairedSurrogateIsNoText) {
    // The child collects its arguments, and stops with 100 at the first one
    // that is not text, naming it.
    EXPECT_EQ(run_child(L"args fine \"a\xd800z\" \xdc00"),
              (std::pair<DWORD, std::string>{100, "invalid argument 3: a\\u{d800}z\n"}));
    EXPECT_EQ(run_child(L"args \xd83d\xde00 caf\u00e9").first, 0u);
}

}  // namespace
}  // namespace runner
