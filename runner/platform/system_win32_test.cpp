#include "runner/platform/system.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>


namespace runner {
namespace {

// Sets the system's copy of a variable, which is what the program reads.
class SystemVariable {
public:
    SystemVariable(const wchar_t* name, const wchar_t* value) : name_(name) {
        ::SetEnvironmentVariableW(name, value);
    }
    SystemVariable(const SystemVariable&) = delete;
    SystemVariable& operator=(const SystemVariable&) = delete;
    ~SystemVariable() { ::SetEnvironmentVariableW(name_, nullptr); }

private:
    const wchar_t* name_;
};

TEST(EnvVar, ReadsTheSystemsTextAsUtf8) {
    const std::wstring long_value(5000, L'v');
    SystemVariable plain(L"GOLDEN_ENV_PLAIN", L"caf\u00e9 \U0001F600");
    SystemVariable empty(L"GOLDEN_ENV_EMPTY", L"");
    SystemVariable longer(L"GOLDEN_ENV_LONG", long_value.c_str());
    SystemVariable broken(L"GOLDEN_ENV_BROKEN", L"a\xd800z");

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

}  // namespace
}  // namespace runner
