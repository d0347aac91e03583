#include "runner/platform/command_line.hpp"

#include <gtest/gtest.h>

namespace runner {
namespace {

// The C runtime's rules, word by word (the round trip through its split is
// in support_win32_test.cpp): n backslashes before a quote become 2n+1,
// before the closing quote 2n, anywhere else stay n.
TEST(WindowsCommandLine, QuotesEachArgumentForTheRuntimesSplit) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"a\\b\\\\c", "a\\b\\\\c"},
        {"", "\"\""},
        {"two words", "\"two words\""},
        {"tab\there", "\"tab\there\""},
        {"new\nline", "\"new\nline\""},
        {"\"", "\"\\\"\""},
        {"a\\\"b", "\"a\\\\\\\"b\""},
        {"a\\\\\\\"b", "\"a\\\\\\\\\\\\\\\"b\""},
        {"end \\", "\"end \\\\\""},
        {"end \\\\", "\"end \\\\\\\\\""},
        {"\\\\server\\share\\", "\\\\server\\share\\"},
        {"caf\xc3\xa9 &|<>^()%!", "\"caf\xc3\xa9 &|<>^()%!\""},
    };
    for (const auto& [argument, quoted] : cases)
        EXPECT_EQ(quote_command_line_argument(std::string_view(argument)), quoted) << argument;
}

TEST(WindowsCommandLine, TheProgramNameKnowsNoEscapesAndIsQuotedOnlyForBlanks) {
    EXPECT_EQ(windows_command_line("C:\\t\\m.exe", {"a b", "c"}), "C:\\t\\m.exe \"a b\" c");
    EXPECT_EQ(windows_command_line("C:\\my tools\\m.exe", {}), "\"C:\\my tools\\m.exe\"");
    EXPECT_EQ(windows_command_line("", {""}), "\"\" \"\"");
}

}  // namespace
}  // namespace runner
