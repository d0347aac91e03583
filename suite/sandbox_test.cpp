/*
 * Checks on POSIX systems and Windows alike what a home holds, when it is removed and how a
 * failure to make one is reported, with the differences taken from runner::testing. The fixture
 * owns a folder and redirects the temporary-folder variable to it, so homes land there and
 * leftovers can be seen. Tests that need another value nest a further ScopedEnv inside the
 * fixture's. Failing cases run inside failure_of, and cleanup at exit is checked in child
 * processes.
 */
#include "suite/sandbox.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <thread>

#include "runner/platform/testing/environment.hpp"
#include "runner/platform/testing/platform.hpp"
#include "runner/platform/testing/test_folder.hpp"
#include "runner/suite_api.hpp"
#include "suite/project_paths.hpp"
#include "suite/raised.hpp"

namespace golden {
namespace {

namespace fs = std::filesystem;
using runner::testing::ScopedEnv;

// A file that cannot be opened reads as an empty text, so a missing settings file shows up as a
// difference in the comparison.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(SettingsText, NamesTheBuiltToolInOneLineWithForwardSlashesOnly) {
    // MURL_BINARY changes the tool the suite starts, never the one the
    // settings name.
    const ScopedEnv elsewhere("MURL_BINARY",
                              runner::testing::windows ? "D:\\elsewhere\\murl.exe" : "/elsewhere/murl");
    std::string tool = utf8_text(project_root()) + "/target/debug/murl" +
                       (runner::testing::windows ? ".exe" : "");
    // The project root may hold backslashes on Windows: C:\\work becomes C:/work here. In the
    // settings a backslash would need escaping, as they are JSON strings.
    std::replace(tool.begin(), tool.end(), '\\', '/');
    EXPECT_EQ(settings_json_text(),
              "{\"env\":{\"MURL\":\"" + tool + "\",\"LIVE\":\"" + tool + " live\"},\"hooks\":{}}");
    EXPECT_EQ(settings_json_text().find('\\'), std::string::npos);
}

// The homes go to a folder of this test's own, named by the system's
// temporary-folder variable (TMPDIR, or TMP on Windows), which is put back
// afterwards.
class Homes : public ::testing::Test {
protected:
    void SetUp() override {
        tmp_.emplace(runner::testing::temp_variable, utf8_text(temp_));
        // With the value 1, the home of a failing case would stay, and the failure test below
        // expects it to be gone.
        keep_.emplace("GOLDEN_KEEP_HOMES", std::nullopt);
    }
    void TearDown() override {
        // The variables are released in the reverse order of SetUp, and before the folder they
        // point into, which lives until the fixture itself is destroyed.
        keep_.reset();
        tmp_.reset();
    }

    static std::vector<std::string> entries_below(const fs::path& dir) {
        std::vector<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(dir))
            found.push_back(fs::relative(entry.path(), dir).generic_string());
        // Directory iteration has no fixed order, so the names are sorted before they are compared
        // as one list. With generic_string above, the same expected names serve on Windows too.
        std::sort(found.begin(), found.end());
        return found;
    }

    // Must stay declared before temp_, which is initialized from it: members are initialized in
    // the order of their declaration.
    const runner::testing::TestFolder folder_{"golden_homes_"};
    const fs::path temp_ = folder_.path();
    std::optional<ScopedEnv> tmp_;
    std::optional<ScopedEnv> keep_;
};

TEST_F(Homes, AFreshHomeHoldsOnlyTheSettingsAndIsPrivate) {
    const ScopedEnv elsewhere("MURL_BINARY", "elsewhere");
    const SandboxHome first = make_sandbox_home();
    const SandboxHome second = make_sandbox_home();
    EXPECT_NE(first.path(), second.path());
    for (const SandboxHome* home : {&first, &second}) {
        EXPECT_EQ(home->path().parent_path(), temp_);
        EXPECT_TRUE(std::regex_match(home->path().filename().string(),
                                     std::regex(R"(\.tmp[A-Za-z0-9]{6})")));
        EXPECT_EQ(entries_below(home->path()),
                  (std::vector<std::string>{".claude", ".claude/settings.json"}));
        EXPECT_EQ(read_file(home->path() / ".claude" / "settings.json"), settings_json_text());
        // Windows keeps no such bits: a home there is private by the
        // folder it is in.
        if (!runner::testing::windows) {
            // Masking with perms::all leaves the nine rwx bits, which must be 0700: all for the
            // owner and nothing for group or others.
            EXPECT_EQ(fs::status(home->path()).permissions() & fs::perms::all, fs::perms::owner_all);
        }
    }
}

TEST_F(Homes, TheHomeIsGoneWhenItsCaseEndsEvenByAFailureAndWithReadOnlyFiles) {
    fs::path passed;
    {
        const SandboxHome home = make_sandbox_home();
        passed = home.path();
        fs::create_directories(home.path() / ".vesk" / "murlery" / "x");
        std::ofstream(home.path() / ".vesk" / "murlery" / "x" / "inbox") << "hello";
    }
    EXPECT_FALSE(fs::exists(passed));

    fs::path failed;
    // The failure leaves the lambda through the home's destructor, so the removal has already
    // happened when failure_of returns. The path is copied out first, as the home itself is gone
    // by then.
    const auto raised = failure_of([&] {
        const SandboxHome home = make_sandbox_home();
        failed = home.path();
        fs::create_directories(home.path() / ".vesk" / "murlery" / "x");
        // A read-only file cannot be deleted as it is on Windows.
        const fs::path locked = home.path() / ".vesk" / "murlery" / "x" / "ready";
        // The stream is a temporary, closed at the end of this statement, so the file exists and
        // is no longer open when its permissions change.
        std::ofstream(locked) << "";
        fs::permissions(locked, fs::perms::owner_read);
        runner::raise_failure("check failed");
    });
    ASSERT_TRUE(raised);
    EXPECT_FALSE(fs::exists(failed));
    EXPECT_TRUE(fs::is_empty(temp_));
}

TEST_F(Homes, AHomeWhoseRemovalFailedGoesAtExit) {
    if (runner::testing::windows)
        GTEST_SKIP() << "needs a limit of open files, which Windows does not have, to make the "
                        "removal fail";
    // The child process takes the limit on open files with it when it ends. It exits with 2 if the
    // limit could not be set or lifted, with 3 if the home vanished in spite of it, and with 0 if
    // the home is still there to be removed at exit.
    EXPECT_EXIT(
        {
            std::optional<SandboxHome> home(make_sandbox_home());
            const fs::path path = home->path();
            // Every descriptor from the lowest free one up is refused, so the
            // home cannot even be listed.
            if (!runner::testing::limit_open_files(0)) std::_Exit(2);
            home.reset();
            if (!runner::testing::unlimit_open_files()) std::_Exit(2);
            // Still there after its case: only the exit may take it now.
            std::exit(fs::exists(path / ".claude" / "settings.json") ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
    // Checked in the parent, after the child's exit handlers have run.
    EXPECT_TRUE(fs::is_empty(temp_));
}

TEST_F(Homes, NoHomeOutlivesAProcessThatEndsWhileCasesMakeThem) {
    if (runner::testing::windows)
        GTEST_SKIP() << "a death test starts the whole test program again on Windows, 25 times "
                        "over: the cleanup at exit is checked by the whole-program runs there";
    // A case left running by a fail-fast run may be anywhere in making or
    // removing its home when the process ends.
    for (int run = 0; run < 25; ++run) {
        // The thread is detached, so nothing waits for it: std::exit starts the cleanup while
        // homes are still being made and removed. The 3 ms pause lets some be made first, and the
        // repetition varies the moment that is hit.
        EXPECT_EXIT(
            {
                std::thread([] {
                    for (;;) {
                        (void)failure_of([] { const SandboxHome home = make_sandbox_home(); });
                    }
                }).detach();
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
                std::exit(0);
            },
            ::testing::ExitedWithCode(0), "");
        // An assertion rather than an expectation, as a leftover home would make every later run
        // fail too. The iterator is read only on failure, when there is an entry to name.
        ASSERT_TRUE(fs::is_empty(temp_)) << "left by run " << run << ": "
                                         << fs::directory_iterator(temp_)->path();
    }
}

TEST_F(Homes, ANonAsciiTemporaryFolderServes) {
    // The name is converted from UTF-8 explicitly, since Windows would read a plain narrow string
    // in its own code page.
    const fs::path wide = temp_ / path_from_utf8("\xe5\xb7\xa5\xe4\xbd\x9c \xc3\xa9");
    fs::create_directories(wide);
    // Overrides the fixture's value for this test; it is released before TearDown, so the two
    // values are put back in order.
    const ScopedEnv tmp(runner::testing::temp_variable, utf8_text(wide));
    fs::path made;
    {
        const SandboxHome home = make_sandbox_home();
        made = home.path();
        EXPECT_EQ(home.path().parent_path(), wide);
        EXPECT_TRUE(fs::exists(home.path() / ".claude" / "settings.json"));
    }
    EXPECT_FALSE(fs::exists(made));
}

TEST_F(Homes, ARelativeTemporaryDirectoryIsMadeAbsolute) {
    const fs::path previous = fs::current_path();
    // The working directory gives "." its meaning only while the home is made. It is put back
    // before the checks, so that a relative path would no longer lead to the home.
    fs::current_path(temp_);
    const ScopedEnv tmp(runner::testing::temp_variable, ".");
    const SandboxHome home = make_sandbox_home();
    fs::current_path(previous);
    EXPECT_TRUE(home.path().is_absolute());
    EXPECT_TRUE(fs::exists(home.path() / ".claude" / "settings.json"));
}

TEST_F(Homes, AnUnusableTemporaryDirectoryFailsTheCaseNamingThePathTried) {
    // The folder is never created, so making a home inside it has to fail.
    const ScopedEnv tmp(runner::testing::temp_variable, utf8_text(temp_ / "missing"));
    const auto raised = failure_of([] { (void)make_sandbox_home(); });
    ASSERT_TRUE(raised);
    EXPECT_TRUE(raised->message.starts_with(
        "an operation returned an error where success was required: NotFound: "))
        << raised->message;
    // The system's own wording of the error comes before this part and is left unchecked. The text
    // ends at .tmp, as the rest of the name varies.
    const std::string tried = " (os error " + std::to_string(runner::testing::missing_folder_error) +
                              "), path: " + utf8_text(temp_ / "missing") +
                              runner::testing::separator + ".tmp";
    EXPECT_NE(raised->message.find(tried), std::string::npos) << raised->message;
}

}  // namespace
}  // namespace golden
