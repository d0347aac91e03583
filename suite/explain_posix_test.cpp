/*
 * Checks the explanation texts on POSIX by setting GOLDEN_EXPLAIN and TMPDIR through ScopedEnv:
 * each reason a temporary folder can fail, and the silence when no explanation is asked for. The
 * last test covers last_lines, which does not look at the variable.
 */
#include "suite/explain.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "runner/platform/testing/environment.hpp"

namespace golden {
namespace {

namespace fs = std::filesystem;
using runner::testing::ScopedEnv;

TEST(Explain, AHomeFailureNamesTheTemporaryFolderItsVariableAndWhatIsWrongWithIt) {
    // The process id keeps runs at the same time apart. The path is taken before TMPDIR changes
    // below.
    const fs::path dir = fs::temp_directory_path() / ("explain-test-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "file") << "x";
    const ScopedEnv explain("GOLDEN_EXPLAIN", "1");
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {(dir / "gone").string(),
         "the folder that TMPDIR names, \"" + (dir / "gone").string() + "\", which does not exist"},
        {(dir / "file").string(),
         "the folder that TMPDIR names, \"" + (dir / "file").string() + "\", which is not a folder"},
        {dir.string(), "the folder that TMPDIR names, \"" + dir.string() +
                           "\", which exists but a folder cannot be made in it (not writable, or "
                           "full)"},
        {"", "\"/tmp\" (/tmp, as TMPDIR is unset or empty), which exists but a folder cannot be "
             "made in it (not writable, or full)"},
    };
    for (const auto& [value, said] : cases) {
        // Lives for one pass of the loop, so each row sets its own value.
        const ScopedEnv tmpdir("TMPDIR", value);
        EXPECT_EQ(explain_home_failure(), "\n\nthe homes are made in " + said);
    }
    fs::remove_all(dir);
}

TEST(Explain, NothingIsAddedUnlessAskedFor) {
    const ScopedEnv explain("GOLDEN_EXPLAIN", "0");
    EXPECT_EQ(explain_home_failure(), "");
    EXPECT_EQ(explain_stdout("a\n", "b\n", "x"), "");
}

TEST(Explain, TheLastLinesOfAText) {
    // The fourth row starts with a line feed and so reaches the start of the text while stepping
    // back. In the last, the carriage return stays and shows as U+240D.
    const std::pair<std::string, std::string> cases[] = {
        {"one\n", "  one\n"},
        {"one", "  one\n"},
        {"1\n2\n3\n4\n", "  2\n  3\n  4\n"},
        {"\n2\n3", "  \n  2\n  3\n"},
        {"a \r\n", "  a \xE2\x90\x8D\n"},
    };
    for (const auto& [text, shown] : cases) EXPECT_EQ(last_lines(text, 3), shown) << text;
}

}  // namespace
}  // namespace golden
