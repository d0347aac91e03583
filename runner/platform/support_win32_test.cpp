/*
 * Checks the Windows helpers of runner::win32: text conversion, error descriptions, the owner-only
 * descriptor, and the splitting, quoting and escaping of command-line text. Fixed inputs are
 * compared with written-out results, while the descriptor is put on a kernel object and read back
 * from the system. The quoting test feeds its output to split_command_line, so a change to either
 * function's rules can break it.
 */
#include "runner/platform/support_win32.hpp"

#include <windows.h>
#include <aclapi.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace runner::win32 {
namespace {

TEST(Utf16, ConvertsBothWaysAndRefusesBrokenText) {
    // The row with the embedded nul gives its length, 3 + 1 + 6 = 10; without it the string would
    // end at the nul and the row would test only "nul".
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
    // Both results can be absent, so these comparisons also fail on a refusal: the empty row
    // demands an empty text, not nothing.
    for (const auto& [utf8, utf16] : same) {
        EXPECT_EQ(to_utf16(utf8), utf16) << utf8;
        EXPECT_EQ(to_utf8(utf16), utf8) << utf8;
    }

    // 0xff starts no sequence, 0xc3 lacks its second byte, and ed a0 80 would decode to U+D800.
    for (const std::string broken : {"\xff", "caf\xc3", "\xed\xa0\x80" /* encoded surrogate */})
        EXPECT_FALSE(to_utf16(broken).has_value()) << broken;
    // An unpaired surrogate is the "not valid Unicode" of Windows text.
    for (const std::wstring broken : {L"\xd800", L"a\xdc00z", L"\xde00\xd83d"})
        EXPECT_FALSE(to_utf8(broken).has_value());
}

// The code is printed in decimal: 0x2000ABCD is 536870912 + 43981 = 536914893. Its bit 29 marks
// application-defined codes, so the system has no message for it.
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
        // Must stop the test on failure: the cut below removes the suffix by length alone, 13
        // characters for " (os error 2)".
        ASSERT_TRUE(text.ends_with(suffix)) << text;
        const std::string message = text.substr(0, text.size() - std::string(suffix).size());
        EXPECT_FALSE(message.empty());
        // System messages usually end in a line break, which must not reach the description.
        EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos) << text;
        EXPECT_NE(message.back(), ' ') << text;
    }
    // A code the system has no text for still names the code.
    EXPECT_EQ(IoError::from_win32(0x2000ABCDul).description(), "Unknown error (os error 536914893)");
}

TEST(OwnerOnlyDescriptor, AllowsThisUserAloneAndHandsThatDown) {
    const OwnerOnlyDescriptor descriptor;
    ASSERT_NE(descriptor.get(), nullptr);
    // Applied to an object whose access list the system keeps as it is
    // given (Wine, for one, keeps files' lists only as Unix modes).
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor.get(), FALSE};
    // The event has no name, so this call cannot open an existing one, for which the descriptor
    // would be ignored.
    const Handle event(::CreateEventW(&attributes, TRUE, FALSE, nullptr));
    ASSERT_TRUE(event.valid());
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR raw = nullptr;
    ASSERT_EQ(::GetSecurityInfo(event.get(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                nullptr, &dacl, nullptr, &raw),
              static_cast<DWORD>(ERROR_SUCCESS));
    // dacl, and later ace, point into this one block, so it has to stay allocated until the last
    // check.
    const std::unique_ptr<void, decltype(&::LocalFree)> kept(raw, &::LocalFree);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(::GetSecurityDescriptorControl(raw, &control, &revision));
    // A protected list takes in no inheritable entries from a parent, which could let others in.
    EXPECT_TRUE(control & SE_DACL_PROTECTED);
    // A null list would mean full access for everyone, the opposite of an empty one.
    ASSERT_NE(dacl, nullptr);
    ASSERT_EQ(dacl->AceCount, 1);
    void* entry = nullptr;
    ASSERT_TRUE(::GetAce(dacl, 0, &entry));
    const auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    // Both flags are needed: one hands the entry down to files, the other to subfolders.
    EXPECT_EQ(ace->Header.AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE),
              OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
    EXPECT_EQ(ace->Mask, static_cast<DWORD>(FILE_ALL_ACCESS));

    HANDLE raw_token = nullptr;
    ASSERT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw_token));
    const Handle token(raw_token);
    // The system writes the SID behind the TOKEN_USER in the same buffer, so sizeof(TOKEN_USER)
    // alone would be too small.
    alignas(TOKEN_USER) unsigned char user[512];
    DWORD size = 0;
    ASSERT_TRUE(::GetTokenInformation(token.get(), TokenUser, user, sizeof user, &size));
    // SidStart is the first word of a SID stored inside the entry, so its address serves as the
    // SID pointer.
    EXPECT_TRUE(::EqualSid(reinterpret_cast<TOKEN_USER*>(user)->User.Sid,
                           const_cast<DWORD*>(&ace->SidStart)));
}

using Args = std::vector<std::wstring>;

TEST(SplitCommandLine, FollowsTheRuntimesRules) {
    // In the quoted program path, argument rules would read the final \" as a literal quote and
    // draw " a" into the name.
    const std::pair<std::wstring, Args> cases[] = {
        {L"prog", {L"prog"}},
        {L"", {L""}},
        {L"prog  a\tb   c ", {L"prog", L"a", L"b", L"c"}},
        // The program name knows no escapes: backslashes are separators.
        {L"\"C:\\Program Files\\x\\\" a", {L"C:\\Program Files\\x\\", L"a"}},
        {L"C:\\dir\\prog.exe a", {L"C:\\dir\\prog.exe", L"a"}},
        {L"p \"two words\" \"\" x", {L"p", L"two words", L"", L"x"}},
        {L"p ab\"c d\"ef", {L"p", L"abc def"}},
        // Backslashes count only before a quote: 2n give n and a delimiter,
        // 2n+1 give n and a literal quote.
        {L"p a\\b a\\\\b", {L"p", L"a\\b", L"a\\\\b"}},
        {L"p \\\\\"a b\"", {L"p", L"\\a b"}},
        {L"p \\\"a b", {L"p", L"\"a", L"b"}},
        {L"p \\\\\\\"a", {L"p", L"\\\"a"}},
        // "" inside quotes is a literal quote, and the quotes go on.
        {L"p \"a\"\"b c\" d", {L"p", L"a\"b c", L"d"}},
        {L"p \"unclosed arg", {L"p", L"unclosed arg"}},
        {L"p trailing\\", {L"p", L"trailing\\"}},
    };
    for (const auto& [line, expected] : cases) EXPECT_EQ(split_command_line(line), expected) << to_utf8(line).value();
}

TEST(QuoteArgument, EveryArgumentComesBackUnchanged) {
    // The argument ending in two backslashes has blanks and needs quotes, so four must stand
    // before the closing quote; two would come back as one.
    const Args arguments = {L"plain", L"", L"two words", L"tab\there", L"\"", L"a\\b", L"trailing\\",
                            L"\\\\\"", L"both \\\" kinds\\\\", L"new\nline", L"\"\"", L"caf\u00e9"};
    std::wstring line = L"prog";
    // An empty argument has to be written as a pair of quotes, or it would vanish between the
    // blanks.
    for (const std::wstring& argument : arguments) line += L" " + quote_argument(argument);
    Args expected = {L"prog"};
    expected.insert(expected.end(), arguments.begin(), arguments.end());
    EXPECT_EQ(split_command_line(line), expected) << to_utf8(line).value();
    // Words without blanks or quotes stay bare.
    EXPECT_EQ(quote_argument(L"a\\b-c"), L"a\\b-c");
}

TEST(EscapeUtf16, ShowsUnpairedSurrogatesByTheirValue) {
    EXPECT_EQ(escape_utf16(L"--list"), "--list");
    EXPECT_EQ(escape_utf16(L"a\xd800z"), "a\\u{d800}z");
    // The leading low surrogate has no high one before it and is shown by value; the pair after it
    // is valid and becomes four escaped UTF-8 bytes.
    EXPECT_EQ(escape_utf16(L"\xdc00\xd83d\xde00\\\""), "\\u{dc00}\\xf0\\x9f\\x98\\x80\\\\\\\"");
    EXPECT_EQ(escape_utf16(L"caf\u00e9\xd83d"), "caf\\xc3\\xa9\\u{d83d}");
}

}  // namespace
}  // namespace runner::win32
