/*
 * Checks homes on Windows through its own calls and path forms: backslashes, read-only attributes,
 * wide names and system error numbers. The fixture makes a folder, then points TMP at it, so new
 * homes land there and an empty folder shows that they were removed. A failing case runs inside
 * failure_of, which returns the failure once the home's destructor has run.
 */
#include "suite/sandbox.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include "runner/platform/testing/environment.hpp"
#include "runner/suite_api.hpp"
#include "suite/project_paths.hpp"
#include "suite/raised.hpp"

namespace golden {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(SettingsText, NamesTheBuiltToolWithForwardSlashesOnly) {
    const runner::testing::ScopedEnv elsewhere("MURL_BINARY", "D:\\elsewhere\\murl.exe");
    std::string tool = utf8_text(project_root()) + "/target/debug/murl.exe";
    // Turns a root such as D:\\work into D:/work, the form the settings must use: a backslash in a
    // JSON string would have to be escaped.
    std::replace(tool.begin(), tool.end(), '\\', '/');
    EXPECT_EQ(settings_json_text(),
              "{\"env\":{\"MURL\":\"" + tool + "\",\"LIVE\":\"" + tool + " live\"},\"hooks\":{}}");
    EXPECT_EQ(settings_json_text().find('\\'), std::string::npos);
}

// The homes go to a folder of this test's own, named by TMP, which the
// system's temporary folder follows.
class Homes : public ::testing::Test {
protected:
    void SetUp() override {
        // Taken from the system's folder while TMP still has its old value. The process id keeps
        // test programs running at once apart, and the test's name does so for tests within one.
        temp_ = fs::temp_directory_path() /
                ("golden_homes_" + std::to_string(::GetCurrentProcessId()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        (void)runner::remove_directory_tree(utf8_text(temp_));
        // Anything left under the same name was removed just before, as the tests expect to start
        // from an empty folder.
        fs::create_directories(temp_);
        tmp_.emplace("TMP", utf8_text(temp_));
    }
    void TearDown() override {
        // TMP goes back first, so that it does not name a folder already removed.
        tmp_.reset();
        (void)runner::remove_directory_tree(utf8_text(temp_));
    }

    static std::vector<std::string> entries_below(const fs::path& dir) {
        std::vector<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(dir))
            found.push_back(fs::relative(entry.path(), dir).generic_string());
        // Iteration order is not fixed, so the names are sorted to compare as a list.
        std::sort(found.begin(), found.end());
        return found;
    }

    fs::path temp_;
    std::optional<runner::testing::ScopedEnv> tmp_;
};

TEST_F(Homes, AFreshHomeHoldsOnlyTheSettings) {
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
    }
}

TEST_F(Homes, TheHomeIsGoneWhenItsCaseEndsEvenByAFailureAndWithReadOnlyFiles) {
    fs::path failed;
    const auto raised = failure_of([&] {
        const SandboxHome home = make_sandbox_home();
        failed = home.path();
        fs::create_directories(home.path() / ".vesk" / "murlery" / "x");
        // Windows refuses to delete a file with the read-only attribute, so the removal has to
        // deal with it before the home can go.
        const fs::path locked = home.path() / ".vesk" / "murlery" / "x" / "ready";
        // The temporary stream closes here, before the attribute is set.
        std::ofstream(locked) << "";
        ::SetFileAttributesW(locked.c_str(), FILE_ATTRIBUTE_READONLY);
        runner::raise_failure("check failed");
    });
    ASSERT_TRUE(raised);
    // The path was copied out of the lambda because the home no longer exists here.
    EXPECT_FALSE(fs::exists(failed));
    EXPECT_TRUE(fs::is_empty(temp_));
}

TEST_F(Homes, ANonAsciiTemporaryFolderServes) {
    // A wide literal with escapes gives the same name whatever the code page of the system or the
    // encoding of the source.
    const fs::path wide = temp_ / L"\u5de5\u4f5c \u00e9";
    fs::create_directories(wide);
    // Hides the fixture's TMP until this test ends, before TearDown restores the original.
    const runner::testing::ScopedEnv tmp("TMP", utf8_text(wide));
    fs::path made;
    {
        const SandboxHome home = make_sandbox_home();
        made = home.path();
        EXPECT_EQ(home.path().parent_path(), wide);
        EXPECT_TRUE(fs::exists(home.path() / ".claude" / "settings.json"));
    }
    EXPECT_FALSE(fs::exists(made));
}

TEST_F(Homes, AnUnusableTemporaryFolderFailsTheCaseNamingThePathTried) {
    const runner::testing::ScopedEnv tmp("TMP", utf8_text(temp_ / "missing"));
    const auto raised = failure_of([] { (void)make_sandbox_home(); });
    ASSERT_TRUE(raised);
    // The message is checked in two parts because the system's description of the error stands
    // between them and depends on its language.
    const std::string expected_start =
        "an operation returned an error where success was required: NotFound: ";
    const std::string expected_path = ", path: " + utf8_text(temp_ / "missing") + "\\.tmp";
    EXPECT_TRUE(raised->message.starts_with(expected_start)) << raised->message;
    // Error 3 is Windows' "path not found": the folder meant to hold the home is missing, not just
    // a file.
    EXPECT_NE(raised->message.find(" (os error 3)" + expected_path), std::string::npos) << raised->message;
}

}  // namespace
}  // namespace golden
