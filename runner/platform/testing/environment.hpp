// Tests only: setting this process's environment variables. The program
// itself never writes its environment.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#ifdef _WIN32
#include <windows.h>

#include "runner/platform/support_win32.hpp"
#endif

namespace runner::testing {

// Sets the variable (an empty value is a value), or removes it when there is
// none. On Windows both the system's copy (which the program reads) and the
// C runtime's copy (for getenv) change.
inline void set_env(const char* name, const std::optional<std::string>& value) {
#ifdef _WIN32
    const std::wstring wide_name = win32::to_utf16(name).value();
    const std::optional<std::wstring> wide_value =
        value ? win32::to_utf16(*value) : std::optional<std::wstring>();
    // The runtime's copy cannot hold an empty value, and setting it passes
    // the change on to the system's: the system's is set last.
    ::_wputenv_s(wide_name.c_str(), wide_value ? wide_value->c_str() : L"");
    ::SetEnvironmentVariableW(wide_name.c_str(), wide_value ? wide_value->c_str() : nullptr);
#else
    if (value)
        ::setenv(name, value->c_str(), 1);
    else
        ::unsetenv(name);
#endif
}

// Sets a variable for the span of a scope, then puts back what was there:
// the one way tests change this process's environment.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) saved_ = old;
        set_env(name, value);
    }
#ifdef _WIN32
    // Sets the system's copy alone, to UTF-16 that UTF-8 cannot carry (an
    // unpaired surrogate, say): what the program reads and must refuse.
    ScopedEnv(const char* name, const std::wstring& system_value) : name_(name) {
        if (const char* old = std::getenv(name)) saved_ = old;
        ::SetEnvironmentVariableW(win32::to_utf16(name).value().c_str(), system_value.c_str());
    }
#endif
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() { set_env(name_.c_str(), saved_); }

private:
    std::string name_;
    std::optional<std::string> saved_;
};

}  // namespace runner::testing
