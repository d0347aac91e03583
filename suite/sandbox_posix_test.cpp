/*
 * Checks on the real file system that a home is private, holds just its settings, and is gone
 * after a pass, a failure, a removal that failed or an exit in mid-case. The fixture points TMPDIR
 * at an empty folder, so whatever is left behind shows up there. Cases meant to fail run inside
 * failure_of, which hands the failure back as a value; cleanup at exit is checked in child
 * processes whose remains the parent then looks for.
 */
#include "suite/sandbox.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "suite/project_paths.hpp"
#include "suite/raised.hpp"

namespace golden {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(SettingsText, NamesTheBuiltToolInOneLine) {
    const std::string tool = project_root().string() + "/target/debug/murl";
    const std::string expected =
        "{\"env\":{\"MURL\":\"" + tool + "\",\"LIVE\":\"" + tool + " live\"},\"hooks\":{}}";
    // The variable points away from the build tree, so a settings text that followed it would
    // differ from the path under project_root() expected here.
    ASSERT_EQ(::setenv("MURL_BINARY", "/elsewhere/murl", 1), 0);
    EXPECT_EQ(settings_json_text(), expected);
}

class Homes : public ::testing::Test {
protected:
    void SetUp() override {
        // The homes go to a folder of this test's own, named by TMPDIR,
        // which is put back afterwards.
        if (const char* previous = std::getenv("TMPDIR")) previous_tmpdir_ = previous;
        // Made absolute because the tests compare it with the parent of a home's path; the test's
        // name keeps the folders of two tests apart.
        temp_ = fs::absolute(::testing::TempDir()) /
                ("golden_homes_" +
                 std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Remains of a run that was cut short would break the checks that the folder is empty.
        fs::remove_all(temp_);
        fs::create_directories(temp_);
        ASSERT_EQ(::setenv("TMPDIR", temp_.c_str(), 1), 0);
        // Set to 1, it would keep the home of the failing case below, which is expected to be
        // removed.
        ASSERT_EQ(::unsetenv("GOLDEN_KEEP_HOMES"), 0);
    }
    void TearDown() override {
        // An empty optional means that TMPDIR was not set before, so it is unset again rather than
        // set to an empty text.
        if (previous_tmpdir_)
            ::setenv("TMPDIR", previous_tmpdir_->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        fs::remove_all(temp_);
    }

    std::vector<std::string> entries_below(const fs::path& dir) {
        std::vector<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(dir))
            found.push_back(fs::relative(entry.path(), dir).string());
        std::sort(found.begin(), found.end());
        return found;
    }
    fs::path temp_;
    std::optional<std::string> previous_tmpdir_;
};

TEST_F(Homes, AFreshHomeHoldsOnlyTheSettingsAndIsPrivate) {
    ASSERT_EQ(::setenv("MURL_BINARY", "/elsewhere/murl", 1), 0);
    const SandboxHome first = make_sandbox_home();
    const SandboxHome second = make_sandbox_home();
    EXPECT_NE(first.path(), second.path());
    for (const SandboxHome* home : {&first, &second}) {
        EXPECT_EQ(home->path().parent_path(), temp_);
        EXPECT_TRUE(std::regex_match(home->path().filename().string(),
                                     std::regex(R"(\.tmp[A-Za-z0-9]{6})")));
        EXPECT_EQ(entries_below(home->path()),
                  (std::vector<std::string>{".claude", ".claude/settings.json"}));
        EXPECT_EQ(read_file(home->path() / ".claude/settings.json"), settings_json_text());
        struct stat info {};
        ASSERT_EQ(::stat(home->path().c_str(), &info), 0);
        // The mask drops the file type bits, leaving full rights for the owner and none for
        // others.
        EXPECT_EQ(info.st_mode & 0777, 0700u);
    }
}

TEST_F(Homes, TheHomeIsGoneWhenItsCaseEndsEvenByAFailure) {
    fs::path passed;
    {
        const SandboxHome home = make_sandbox_home();
        passed = home.path();
        fs::create_directories(home.path() / ".vesk/murlery/x");
        std::ofstream(home.path() / ".vesk/murlery/x/inbox") << "hello";
    }
    EXPECT_FALSE(fs::exists(passed));

    fs::path failed;
    // The lambda plays the case: the failure unwinds through it, so the home's destructor runs
    // before failure_of returns.
    const auto raised = failure_of([&] {
        const SandboxHome home = make_sandbox_home();
        failed = home.path();
        fs::create_directories(home.path() / ".vesk/deep/er");
        runner::raise_failure("check failed");
    });
    ASSERT_TRUE(raised);
    EXPECT_FALSE(fs::exists(failed));
    EXPECT_TRUE(fs::is_empty(temp_));
}

TEST_F(Homes, AHomeWhoseRemovalFailedGoesAtExit) {
    // The body runs in a child process, so the lowered limit ends with it. If the lowest free
    // descriptor is 3, a limit of 3 leaves only 0 to 2 usable. Code 2 means the setup failed, 3
    // that the home went too early.
    EXPECT_EXIT(
        {
            rlimit limit{};
            if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) std::_Exit(2);
            std::optional<SandboxHome> home(make_sandbox_home());
            const fs::path path = home->path();
            // Every descriptor from the lowest free one up is refused, so the
            // home cannot even be listed.
            const int lowest_free = ::dup(0);
            ::close(lowest_free);
            rlimit none = limit;
            none.rlim_cur = static_cast<rlim_t>(lowest_free);
            if (::setrlimit(RLIMIT_NOFILE, &none) != 0) std::_Exit(2);
            home.reset();
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) std::_Exit(2);
            // Still there after its case: only the exit may take it now.
            std::exit(fs::exists(path / ".claude/settings.json") ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
    // The child saw the home just before exiting, so an empty folder means that the cleanup at
    // exit took it.
    EXPECT_TRUE(fs::is_empty(temp_));
}

TEST_F(Homes, NoHomeOutlivesAProcessThatEndsWhileCasesMakeThem) {
    // A case left running by a fail-fast run may be anywhere in making or
    // removing its home when the process ends.
    for (int run = 0; run < 25; ++run) {
        // The detached thread makes and removes homes without pause while the main thread exits
        // after about 3 ms, so repeated runs can hit different moments of that cycle.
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
        ASSERT_TRUE(fs::is_empty(temp_)) << "left by run " << run << ": "
                                         << fs::directory_iterator(temp_)->path();
    }
}

TEST_F(Homes, ARelativeTemporaryDirectoryIsMadeAbsolute) {
    const fs::path previous = fs::current_path();
    // Here "." means temp_ while the home is made. The old directory is back before the checks,
    // where a path kept relative would point elsewhere.
    fs::current_path(temp_);
    ASSERT_EQ(::setenv("TMPDIR", ".", 1), 0);
    const SandboxHome home = make_sandbox_home();
    fs::current_path(previous);
    EXPECT_TRUE(home.path().is_absolute());
    EXPECT_TRUE(fs::exists(home.path() / ".claude/settings.json"));
}

TEST_F(Homes, AnUnusableTemporaryDirectoryFailsTheCaseNamingThePathTried) {
    ASSERT_EQ(::setenv("TMPDIR", (temp_ / "missing").c_str(), 1), 0);
    const auto raised = failure_of([] { (void)make_sandbox_home(); });
    ASSERT_TRUE(raised);
    // The expected text ends at .tmp because the characters after it vary from home to home.
    const std::string expected_start =
        "an operation returned an error where success was required: NotFound: No such file or "
        "directory (os error 2), path: " +
        (temp_ / "missing").string() + "/.tmp";
    EXPECT_EQ(raised->message.substr(0, expected_start.size()), expected_start);
}

}  // namespace
}  // namespace golden
