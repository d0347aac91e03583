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

TEST(Replay, TheCmdScriptReadsAsUtf8AndQuotesForTheProgramAndThenForCmd) {
    // The whole run of the script is checked where cmd runs it
    // (replay_run_test.cpp); this shows its form.
    EXPECT_EQ(replay_cmd("golden_x", starts),
              "@echo off\r\nsetlocal DisableDelayedExpansion\r\n"
              "set \"golden_code_page=\"\r\n"
              "for /f \"tokens=2 delims=:.\" %%c in ('chcp') do set \"golden_code_page=%%c\"\r\n"
              "chcp 65001 >nul 2>&1\r\n"
              "rem The tool starts of golden_x, in order; the status is the last one's.\r\n"
              "set status=0\r\n"
              "setlocal\r\nset \"status=\"\r\nset \"golden_code_page=\"\r\n"
              // Inside set's quotes cmd's quoting is open: no caret, and
              // the quote of the value only closes it.
              "set \"HOME=C:\\tmp\\.tmpAb 1\"\r\nset \"LIVE=x%%PATH%%\"y\"\r\n"
              // The redirection before the command; the program in quotes;
              // then the C runtime's rules (\" inside quotes, a trailing
              // backslash doubled before the closing quote) and cmd's (%
              // doubled everywhere, and outside its quoted stretches each
              // of &<|>^() taken literally with a caret).
              "cd /d \"C:\\work dir\" && <NUL \"C:\\it's root\\murl.exe\" setup \"a b\" "
              "\"say \\\"hi\\\"\\\\\" 50%%^&^<^|^>^^^(^) \"\"\r\n"
              "endlocal & set status=%errorlevel%\r\n"
              "setlocal\r\nset \"status=\"\r\nset \"golden_code_page=\"\r\n"
              "cd /d \"/w\" && <NUL \".\\murl\" list\r\n"
              "endlocal & set status=%errorlevel%\r\n"
              "if defined golden_code_page chcp %golden_code_page% >nul 2>&1\r\n"
              "exit /b %status%\r\n");
}

// What cmd cannot pass on unchanged: the start is left out, saying why,
// and the script ends failing; the starts around it are written.
TEST(Replay, AStartCmdCannotPassOnIsLeftOutWithAReason) {
    const std::pair<RecordedStart, std::string> refused[] = {
        {start_of("/m", {"a\r\n&type nul>marker"}, {}, "/w"),
         "argument 1 holds a line break or another control character"},
        {start_of("/m", {"\x1a"}, {}, "/w"), "argument 1 holds a line break or another control character"},
        {start_of("/m", {std::string("a\0b", 3)}, {}, "/w"),
         "argument 1 holds a line break or another control character"},
        {start_of("/m", {"\xff"}, {}, "/w"), "argument 1 is not valid UTF-8"},
        {start_of("/m\"x", {}, {}, "/w"), "the program name holds a quote"},
        {start_of("/m", {}, {}, "/w\n"), "the working folder holds a line break or another control character"},
        {start_of("/m", {}, {{"A", ""}}, "/w"), "the variable A is empty, which cmd cannot set"},
        {start_of("/m", {}, {{"A", "x\ny"}}, "/w"),
         "the variable A holds a line break or another control character"},
        {start_of("/m", {}, {{"A=B", "x"}}, "/w"), "the variable name \"A=B\" is empty or holds = or a quote"},
        {start_of("/m", {}, {{"", "x"}}, "/w"), "the variable name \"\" is empty or holds = or a quote"},
        {start_of("/m", {}, {{"A\"", "x"}}, "/w"), "the variable name \"A\"\" is empty or holds = or a quote"},
    };
    for (const auto& [start, why] : refused) {
        const std::string script = replay_cmd("golden_x", {start_of("/ok", {}, {}, "/w"), start});
        EXPECT_NE(script.find("\r\nrem Start 2 is left out: " + why + ".\r\n"
                              "echo replay.cmd: start 2 is left out, since cmd cannot pass it on unchanged. 1>&2\r\n"
                              "set status=1\r\nif defined"),
                  std::string::npos)
            << script;
        EXPECT_NE(script.find("<NUL \"/ok\"\r\n"), std::string::npos) << script;
        EXPECT_EQ(script.find("<NUL \"/m"), std::string::npos) << script;
    }
    // A program looked up on PATH by a name cmd knows as its own would run
    // cmd's command instead.
    for (const std::string name : {"echo", "ECHO.exe", "set", "cd..", "type"}) {
        RecordedStart start = start_of(name, {}, {}, "/w");
        start.command.search_path = true;
        EXPECT_NE(replay_cmd("c", {start}).find("rem Start 1 is left out: the program name is also one of "
                                                "cmd's own commands.\r\n"),
                  std::string::npos)
            << name;
    }
    RecordedStart echoes = start_of("echoes", {}, {}, "/w");
    echoes.command.search_path = true;
    EXPECT_NE(replay_cmd("c", {echoes}).find("<NUL \"echoes\"\r\n"), std::string::npos);
}

TEST(Replay, ACaseNameWithALineBreakStaysInItsComment) {
    const std::string name = "golden_x\r\n&type nul>marker %PATH%";
    EXPECT_NE(replay_cmd(name, {}).find("rem The tool starts of golden_x??&type nul>marker %%PATH%%, in order"),
              std::string::npos);
    EXPECT_NE(replay_sh(name, {}).find("# The tool starts of golden_x??&type nul>marker %PATH%, in order"),
              std::string::npos);
}

TEST(Replay, TheShellScriptLeavesOutAStartWithANulByte) {
    const std::string script =
        replay_sh("c", {start_of("/m", {std::string("a\0b", 3)}, {}, "/w"), start_of("/ok", {}, {}, "/w")});
    EXPECT_EQ(script,
              "#!/bin/sh\n# The tool starts of c, in order; the status is the last one's.\nstatus=0\n"
              "# Start 1 is left out: a word of it holds a NUL byte.\n"
              "echo 'replay.sh: start 1 is left out, since no program can be given a NUL byte.' >&2\n"
              "status=1\n"
              "cd '/w' && env '/ok' </dev/null\nstatus=$?\nexit $status\n");
}

// The line is typed at a cmd prompt, which sees the path outside its
// quoting; the cmd it starts sees it inside. The run itself is in
// replay_run_test.cpp.
TEST(Replay, TheCmdRunLineEscapesThePathForThePrompt) {
    EXPECT_EQ(cmd_run_line("C:\\Temp\\.tmpAb\\replay.cmd"), "cmd /s /c \"\"C:\\Temp\\.tmpAb\\replay.cmd\"\"");
    EXPECT_EQ(cmd_run_line("C:\\a & b (1)\\x^y|<>\\caf\xc3\xa9!\\replay.cmd"),
              "cmd /s /c \"\"C:\\a ^& b ^(1^)\\x^^y^|^<^>\\caf\xc3\xa9!\\replay.cmd\"\"");
}

}  // namespace
}  // namespace golden
