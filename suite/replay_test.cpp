#include "suite/replay.hpp"

#include <gtest/gtest.h>

namespace golden {
namespace {

RecordedStart start_of(std::string program, std::vector<std::string> arguments,
                       Environment environment, std::string directory) {
    RecordedStart start;
    start.working_directory = std::move(directory);
    start.command.program = std::move(program);
    start.command.arguments = std::move(arguments);
    start.command.environment = std::move(environment);
    return start;
}

// Each start keeps its words whole however they are written: spaces,
// quotes, backslashes before a quote, and the characters each shell acts on.
const std::vector<RecordedStart> starts = {
    start_of("C:\\it's root\\murl.exe", {"setup", "a b", "say \"hi\"\\", "50%&<|>^()", ""},
             {{"HOME", "C:\\tmp\\.tmpAb 1"}, {"LIVE", "x%PATH%\"y"}}, "C:\\work dir"),
    start_of("murl", {"list"}, {}, "/w"),
};

TEST(Replay, TheShellScriptQuotesEveryWord) {
    EXPECT_EQ(replay_sh("golden_x", starts),
              "#!/bin/sh\n# The tool starts of golden_x, in order; the status is the last one's.\n"
              "status=0\n"
              "cd 'C:\\work dir' && env 'HOME=C:\\tmp\\.tmpAb 1' 'LIVE=x%PATH%\"y' "
              "'C:\\it'\\''s root\\murl.exe' 'setup' 'a b' 'say \"hi\"\\' '50%&<|>^()' '' "
              "</dev/null\nstatus=$?\n"
              // A direct start is no search on PATH.
              "cd '/w' && env './murl' 'list' </dev/null\nstatus=$?\n"
              "exit $status\n");
}

TEST(Replay, TheShellScriptPipesInTheStandardInputByteForByte) {
    RecordedStart fed = start_of("/m", {"deliver"}, {}, "/w");
    fed.command.standard_input = std::string("hi 'x'%\\\n\0\xff", 11);
    EXPECT_EQ(replay_sh("golden_y", {fed}),
              "#!/bin/sh\n# The tool starts of golden_y, in order; the status is the last one's.\n"
              "status=0\n"
              "cd '/w' && printf 'hi \\047x\\047\\045\\134\\012\\000\\377' | env '/m' 'deliver'\n"
              "status=$?\nexit $status\n");
}

TEST(Replay, TheCmdScriptQuotesForTheProgramAndThenForCmd) {
    EXPECT_EQ(replay_cmd("golden_x", starts),
              "@echo off\r\nrem The tool starts of golden_x, in order; the status is the last "
              "one's.\r\nsetlocal DisableDelayedExpansion\r\n"
              "setlocal\r\ncd /d \"C:\\work dir\"\r\n"
              "set \"HOME=C:\\tmp\\.tmpAb 1\"\r\nset \"LIVE=x%%PATH%%\"y\"\r\n"
              // The C runtime's rules first (\" inside quotes, a trailing
              // backslash doubled before the closing quote); then cmd's: %
              // doubled everywhere, and outside its quoted stretches each
              // of &<|>^() taken literally with a caret.
              "\"C:\\it's root\\murl.exe\" setup \"a b\" \"say \\\"hi\\\"\\\\\" 50%%^&^<^|^>^^^(^) "
              "\"\" <NUL\r\n"
              "endlocal & set status=%errorlevel%\r\n"
              "setlocal\r\ncd /d \"/w\"\r\nmurl list <NUL\r\nendlocal & set status=%errorlevel%\r\n"
              "exit /b %status%\r\n");
}

}  // namespace
}  // namespace golden
