#include "runner/platform/system.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "runner/platform/support_win32.hpp"
#include "runner/platform/testing/environment.hpp"
#include "runner/platform/testing/process_child.hpp"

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
    const std::optional<testing::PlainStart> started = testing::plain_start(arguments, true);
    EXPECT_TRUE(started) << "the child did not start";
    if (!started) return {};
    return {started->exit_code, started->text};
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
