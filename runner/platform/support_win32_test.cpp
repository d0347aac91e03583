#include "runner/platform/support_win32.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace runner::win32 {
namespace {

TEST(Utf16, ConvertsBothWaysAndRefusesBrokenText) {
    const struct {
        std::string utf8;
        std::wstring utf16;
    } same[] = {
        {"", L""},
        {"plain", L"plain"},
        {std::string("nul\0inside", 10), std::wstring(L"nul\0inside", 10)},
        {"caf\xc3\xa9", L"caf\u00e9"},
        // Beyond the basic plane: one code point, two UTF-16 units.
        {"\xf0\x9f\x98\x80", L"\xd83d\xde00"},
    };
    for (const auto& [utf8, utf16] : same) {
        EXPECT_EQ(to_utf16(utf8), utf16) << utf8;
        EXPECT_EQ(to_utf8(utf16), utf8) << utf8;
    }

    for (const std::string broken : {"\xff", "caf\xc3", "\xed\xa0\x80" /* encoded surrogate */})
        EXPECT_FALSE(to_utf16(broken).has_value()) << broken;
    // An unpaired surrogate is the "not valid Unicode" of Windows text.
    for (const std::wstring broken : {L"\xd800", L"a\xdc00z", L"\xde00\xd83d"})
        EXPECT_FALSE(to_utf8(broken).has_value());
}

TEST(IoErrorFromWin32, GivesTheSystemMessageOnOneLineAndTheCode) {
    const struct {
        DWORD code;
        const char* suffix;
    } cases[] = {
        {ERROR_FILE_NOT_FOUND, " (os error 2)"},
        {ERROR_ACCESS_DENIED, " (os error 5)"},
        {ERROR_NO_DATA, " (os error 232)"},
    };
    for (const auto& [code, suffix] : cases) {
        const std::string text = IoError::from_win32(code).description();
        ASSERT_TRUE(text.ends_with(suffix)) << text;
        const std::string message = text.substr(0, text.size() - std::string(suffix).size());
        EXPECT_FALSE(message.empty());
        EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos) << text;
        EXPECT_NE(message.back(), ' ') << text;
    }
    // A code the system has no text for still names the code.
    EXPECT_EQ(IoError::from_win32(0x2000ABCDul).description(), "Unknown error (os error 536914893)");
}

}  // namespace
}  // namespace runner::win32
