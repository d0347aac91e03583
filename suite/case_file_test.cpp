#include "suite/case_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "runner/platform/testing/platform.hpp"
#include "runner/platform/testing/test_folder.hpp"
#include "runner/suite_api.hpp"
#include "suite/project_paths.hpp"

namespace golden {
namespace {

namespace fs = std::filesystem;

CaseFile parsed(const std::string& text, const std::string& name = "case.toml") {
    return parse_case_file(fs::path("cases") / path_from_utf8(name), text);
}

// The problem and its line, as the failure shows them.
std::string problem_of(const CaseFile& made) {
    return made.problem ? std::to_string(made.line) + ": " + *made.problem : "none";
}

std::string repeated(std::string_view piece, std::size_t count) {
    std::string text;
    text.reserve(piece.size() * count);
    for (std::size_t i = 0; i < count; ++i) text += piece;
    return text;
}

// Every path a case names in the home is relative, stays in the home and
// means one file on every system; anything else fails the case at load,
// at the line of the path.
TEST(CaseFileHomePaths, HostilePathsAreRefusedAtTheirLine) {
    const std::pair<const char*, const char*> refused[] = {
        {"/etc/passwd", "`path` must be relative to the home, not absolute"},
        {"\\\\\\\\server\\\\share", "`path` must be relative to the home, not absolute"},
        {"C:/Windows/win.ini", "`path` must be relative to the home, not absolute"},
        {"c:win.ini", "`path` must be relative to the home, not absolute"},
        {"..", "`path` must not hold a `..` part, which would leave the home"},
        {"../outside", "`path` must not hold a `..` part, which would leave the home"},
        {"a/../../b", "`path` must not hold a `..` part, which would leave the home"},
        {"a/..", "`path` must not hold a `..` part, which would leave the home"},
        {"a\\\\..\\\\b", "`path` must separate its parts with `/`, not with a backslash"},
        {"./a", "`path` must not hold empty or `.` parts (`//`, `/./` or a `/` at its end)"},
        {"a//b", "`path` must not hold empty or `.` parts (`//`, `/./` or a `/` at its end)"},
        {"a/", "`path` must not hold empty or `.` parts (`//`, `/./` or a `/` at its end)"},
        {"a\\u0000b", "`path` must not hold control characters"},
        {"a\\nb", "`path` must not hold control characters"},
        {"a\\u001b[31m", "`path` must not hold control characters"},
        {"a\\u007f", "`path` must not hold control characters"},
        {"file:stream", "`path` holds `:`, which a file name on Windows cannot hold"},
        {"a?b", "`path` holds `?`, which a file name on Windows cannot hold"},
        {"a/b.", "`path` part `b.` ends in a dot or a blank, which Windows drops from a file name"},
        {"a /b", "`path` part `a ` ends in a dot or a blank, which Windows drops from a file name"},
        {"CON", "`path` part `CON` is a device name on Windows"},
        {"x/nul.txt", "`path` part `nul.txt` is a device name on Windows"},
        {"com1", "`path` part `com1` is a device name on Windows"},
        {"Lpt9.log", "`path` part `Lpt9.log` is a device name on Windows"},
        {"COM\u00B9", "`path` part `COM\u00B9` is a device name on Windows"},
        {"conout$", "`path` part `conout$` is a device name on Windows"},
    };
    for (const auto& [path, problem] : refused) {
        const CaseFile made = parsed("args = [\"list\"]\n[[files]]\ncontent = \"x\"\npath = \"" +
                                     std::string(path) + "\"\n");
        ASSERT_TRUE(made.problem) << path;
        EXPECT_EQ(made.line, 4u) << path;
        EXPECT_TRUE(made.problem->starts_with(problem)) << path << ": " << *made.problem;
    }
    for (const char* path : {".vesk/murlery/testid/ready", "a..b/..c", ".hidden", "console",
                             "COM10", "lpt", "nul_file", "\u00e9t\u00e9/\u65e5\u672c"}) {
        const CaseFile made = parsed("args = [\"list\"]\n[[files]]\npath = \"" + std::string(path) + "\"\n");
        EXPECT_EQ(problem_of(made), "none") << path;
        ASSERT_EQ(made.files.size(), 1u);
        EXPECT_EQ(made.files[0].path, path);
    }
}

// No system call can carry a NUL inside an argument or a variable, nor a
// variable whose name is empty or holds "=": the case fails at load rather
// than give the tool something else than it says.
TEST(CaseFileValues, ValuesNoProcessCanCarryAreRefusedAtTheirLine) {
    const std::pair<const char*, const char*> refused[] = {
        {"args = [\"a\\u0000b\"]\n",
         "1: `args` holds a NUL character, which no argument of a process can carry"},
        {"args = [\"list\"]\n[[before]]\nargs = [\"setup\",\n  \"x\\u0000\"]\n",
         "4: `args` holds a NUL character, which no argument of a process can carry"},
        {"args = [\"list\"]\n[env]\nA = \"1\"\n\"\" = \"x\"\n",
         "4: `env` name \"\" cannot name an environment variable: a name must not be empty or "
         "hold `=` or a NUL character"},
        {"args = [\"list\"]\n[env]\n\"A=B\" = \"x\"\n",
         "3: `env` name \"A=B\" cannot name an environment variable: a name must not be empty or "
         "hold `=` or a NUL character"},
        {"args = [\"list\"]\nenv = { \"=C:\" = \"x\" }\n",
         "2: `env` name \"=C:\" cannot name an environment variable: a name must not be empty or "
         "hold `=` or a NUL character"},
        {"args = [\"list\"]\n[env]\n\"A\\u0000B\" = \"x\"\n",
         "3: `env` name \"A\\0B\" cannot name an environment variable: a name must not be empty or "
         "hold `=` or a NUL character"},
        {"args = [\"list\"]\n[env]\nHOME = \"/tmp\\u0000/x\"\n",
         "3: `env` value of HOME holds a NUL character, which no environment variable can carry"},
    };
    for (const auto& [text, problem] : refused) EXPECT_EQ(problem_of(parsed(text)), problem) << text;
    // Everything else a string can hold reaches the tool as written.
    const CaseFile made = parsed("args = [\"\", \"a b\", \"\\\"'\\\\\", \"\\u00e9\\n\\t\"]\n"
                                 "stdin = \"in\\u0000put\"\n[env]\nA_1 = \"x=y\"\n\"a.b\" = \"\"\n");
    EXPECT_EQ(problem_of(made), "none");
    EXPECT_EQ(made.start.arguments,
              (std::vector<std::string>{"", "a b", "\"'\\", "\u00e9\n\t"}));
    EXPECT_EQ(made.start.standard_input, std::string("in\0put", 6));
    EXPECT_EQ(made.environment, (Environment{{"A_1", "x=y"}, {"a.b", ""}}));
}

// A case's name is in every report line: a control character in the file's
// name would break those lines apart. The case fails instead, under a name
// that shows the character escaped, and no two files share a name.
TEST(CaseFileNames, ControlCharactersInTheFileNameFailTheCaseUnderAnEscapedName) {
    const std::pair<std::string, std::string> names[] = {
        {"a\nb.toml", "golden_a\\u{a}b"},
        {"bell\a.toml", "golden_bell\\u{7}"},
        {"csi\xC2\x9B" "2J.toml", "golden_csi\\u{9b}2J"},
        {"del\x7F.toml", "golden_del\\u{7f}"},
        {"line\xE2\x80\xA8sep.toml", "golden_line\\u{2028}sep"},
    };
    for (const auto& [file, name] : names) {
        const CaseFile made = parsed("args = [\"list\"]\n", file);
        EXPECT_EQ(made.name, name);
        EXPECT_EQ(problem_of(made),
                  "1: the file's name holds a control character (shown as \\u{..}), which would "
                  "break the lines of reports: rename the file");
        EXPECT_EQ(made.shown_path.find('\n'), std::string::npos);
        EXPECT_TRUE(made.shown_path.ends_with(name.substr(7) + ".toml")) << made.shown_path;
    }
    // A backslash is escaped in every name: the file named like the
    // escaped form of another keeps a name of its own. (On Windows a
    // backslash separates folders and is in no file's name.)
    if (!runner::testing::windows) {
        const CaseFile literal = parsed("args = [\"list\"]\n", "a\\u{a}b.toml");
        EXPECT_EQ(problem_of(literal), "none");
        EXPECT_EQ(literal.name, "golden_a\\u{5c}u{a}b");
    }
    // Names without either stay as they are.
    EXPECT_EQ(parsed("args = [\"list\"]\n", "d\u00e9j\u00e0 vu.toml").name, "golden_d\u00e9j\u00e0 vu");
}

// The parser recurses once per level of tables, and a key of 300,000
// dotted parts overflowed the stack at start (even for --list). Every way of
// nesting is counted before the parser sees the text, and fails the case at
// the line where the text goes too deep.
TEST(CaseFileNesting, TextNestedTooDeeplyFailsAtItsLineBeforeTheParserSeesIt) {
    const std::string too_deep = "the file nests its tables, arrays and dotted keys more than 64 levels deep";
    const std::pair<std::string, std::uint32_t> refused[] = {
        {"args = [\"list\"]\n" + repeated("a.", 300000) + "a = 1\n", 2},
        {"args = [\"list\"]\n" + repeated("\"q\" . ", 65) + "b = 1\n", 2},
        {"args = [\"list\"]\n\n[" + repeated("t.", 70) + "t]\n", 3},
        {"args = [\"list\"]\n[[" + repeated("t.", 63) + "t]]\n", 2},
        {"args = [\"list\"]\nx = " + repeated("[", 300) + repeated("]", 300) + "\n", 2},
        {"args = [\"list\"]\nx = [\n" + repeated("[\n", 100) + "]\n", 66},
        {"args = [\"list\"]\nx = " + repeated("{a = ", 100) + "1" + repeated("}", 100) + "\n", 2},
        // Levels that each stay well within the bound add up.
        {"args = [\"list\"]\n[h.h.h.h.h.h.h.h.h.h]\n" + repeated("k.", 20) + "k = " +
             repeated("{ a.a.a.a.a = [ ", 10) + "1" + repeated("] }", 10) + "\n", 3},
    };
    for (const auto& [text, line] : refused) {
        const CaseFile made = parsed(text);
        EXPECT_EQ(problem_of(made), std::to_string(line) + ": " + too_deep) << text.substr(0, 80);
    }
    // What merely looks deep is not: dots and brackets in strings and
    // comments, numbers with points in long arrays, and quoted keys.
    std::string variables = "args = [\"list\"]\n[env]\n";
    for (int i = 0; i < 100; ++i)
        variables += "\"A." + std::to_string(i) + "\" = \"" + repeated(".", 100) + "\"\n";
    const std::string allowed[] = {
        "args = [\"" + repeated("a.[{", 5000) + "\", '" + repeated(".[", 5000) + "']\n",
        "args = [\"list\"]\n# " + repeated("a.[{", 5000) + "\nstdin = \"\"\"\n" +
            repeated("[a.b]\n\"\"", 200) + "\"\"\"\n",
        "args = [\"list\"]\nstdin = '''" + repeated("x.[''", 100) + "'''\n",
        "args = [\"list\"]\nstdin = \"\\\"" + repeated("a.", 100) + "\"\n",
        variables,
    };
    for (const std::string& text : allowed) EXPECT_EQ(problem_of(parsed(text)), "none") << text.substr(0, 80);
    // Within the bound, the parser has its say: here an unknown key.
    EXPECT_EQ(problem_of(parsed("args = [\"list\"]\n" + repeated("a.", 60) + "a = 1\n")),
              "2: unknown key `a`");
    EXPECT_EQ(problem_of(parsed("args = [\"list\"]\nx = [" + repeated("1.5, ", 1000) + "]\n")),
              "2: unknown key `x`");
    EXPECT_EQ(problem_of(parsed("args = [\"list\"]\nx = " + repeated("[", 60) + repeated("]", 60) + "\n")),
              "2: unknown key `x`");
}

// The parser's test for blanks is undefined behaviour for many non-ASCII
// characters (U+00A1 to U+0499 among them), and it makes that test for
// every character of a key and for those outside strings: such characters
// are refused there before it sees them, and welcome in values and comments.
TEST(CaseFileText, NonAsciiCharactersWhereTheParserWouldMisreadThemAreRefused) {
    const std::pair<std::string, std::string> refused[] = {
        {"args = [\"list\"]\n\u045e = 1\n",
         "2: a non-ASCII character outside a string or a comment, where TOML allows none"},
        {"args = [\"list\"]\na.a.\u045e[\"x\"]\n",
         "2: a non-ASCII character outside a string or a comment, where TOML allows none"},
        {"args = [\"list\"]\nstdout = tru\u00e9\n",
         "2: a non-ASCII character outside a string or a comment, where TOML allows none"},
        // A quote inside a number, a date or a word opens no string: the
        // parser reads on to the end of the token.
        {"args = [0x\"\u00e9\"]\n",
         "1: a non-ASCII character outside a string or a comment, where TOML allows none"},
        {"args =+[\"\u00e9\"]\n",
         "1: a non-ASCII character outside a string or a comment, where TOML allows none"},
        {"args = [\"list\"]\n[\u00e9]\n",
         "2: a non-ASCII character outside a string or a comment, where TOML allows none"},
        {"args = [\"list\"]\n[env]\n\"\u00e9t\u00e9\" = \"x\"\n",
         "3: a key holds a non-ASCII character: write it as an escape, such as \\u00e9"},
        {"args = [\"list\"]\n[\"env\".'\u00dc']\n",
         "2: a key holds a non-ASCII character: write it as an escape, such as \\u00e9"},
        {"args = [\"list\"]\nenv = { 'caf\u00e9' = \"x\" }\n",
         "2: a key holds a non-ASCII character: write it as an escape, such as \\u00e9"},
        {"args = [\"\\\u00e9\"]\n",
         "1: a backslash before a non-ASCII character is no escape: write the character alone, or as "
         "an escape such as \\u00e9"},
        {"args = [\"list\"]\nstdin = \"\"\"a \\  \n\n   \u00e9\"\"\"\n",
         "4: a non-ASCII character right after a line-ending backslash: write it as an escape, such as "
         "\\u00e9"},
    };
    for (const auto& [text, problem] : refused) EXPECT_EQ(problem_of(parsed(text)), problem) << text;
    const CaseFile made = parsed("# r\u00e9sum\u00e9\nargs = [\"\u00e9\", '\u045e', \"\"\"\u3001\\\n  b\"\"\"]\n"
                                 "[env]\n\"\\u00c9T\\u00c9\" = \"\u00e9\"  # \u00e9\n");
    EXPECT_EQ(problem_of(made), "none");
    EXPECT_EQ(made.start.arguments, (std::vector<std::string>{"\u00e9", "\u045e", "\u3001b"}));
    EXPECT_EQ(made.environment, (Environment{{"\u00c9T\u00c9", "\u00e9"}}));
}

// A case file is a few lines, read whole at start: one beyond 1 MiB fails
// its case naming the cap, whether read in one go or through the folder.
TEST(CaseFileSize, AFileLargerThanTheCapFailsNamingIt) {
    const std::string too_large =
        "1: the file is larger than 1 MiB (1048576 bytes), the most a case file may hold";
    const std::string filler = "args = [\"list\"]\n#" + std::string(max_case_file_size - 18, 'x') + "\n";
    ASSERT_EQ(filler.size(), max_case_file_size);
    EXPECT_EQ(problem_of(parsed(filler)), "none");
    EXPECT_EQ(problem_of(parsed(filler + " ")), too_large);

    const runner::testing::TestFolder folder("case_file_size_");
    std::ofstream(folder.path() / "fits.toml", std::ios::binary) << filler;
    std::ofstream(folder.path() / "large.toml", std::ios::binary) << filler << "\n";
    std::ofstream(folder.path() / "huge.toml", std::ios::binary) << std::string(8 << 20, '#');
    const std::vector<CaseFile> cases = read_case_folder(folder.path());
    ASSERT_EQ(cases.size(), 3u);
    EXPECT_EQ(cases[0].name, "golden_fits");
    EXPECT_EQ(problem_of(cases[0]), "none");
    EXPECT_EQ(cases[1].name, "golden_huge");
    EXPECT_EQ(problem_of(cases[1]), too_large);
    EXPECT_EQ(cases[2].name, "golden_large");
    EXPECT_EQ(problem_of(cases[2]), too_large);
}

}  // namespace
}  // namespace golden
