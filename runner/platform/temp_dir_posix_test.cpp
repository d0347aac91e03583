#include "runner/platform/temp_dir.hpp"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

namespace runner {
namespace {

namespace fs = std::filesystem;

class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        parent_ = ::testing::TempDir() + "golden_temp_dir_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(parent_);
        fs::create_directories(parent_);
    }
    void TearDown() override { fs::remove_all(parent_); }
    std::string parent_;
};

TEST_F(TempDir, CreatesAnOwnerOnlyDirectory) {
    auto made = create_unique_directory(parent_, [] { return random_name(".tmp", 6); }, 10);
    ASSERT_TRUE(made.ok()) << made.error().description();
    struct stat info {};
    ASSERT_EQ(::stat(made->c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(fs::path(*made).parent_path(), fs::path(parent_));
}

TEST_F(TempDir, TakenNamesAreRetriedUpToTheLimit) {
    int calls = 0;
    auto always_taken = [&] {
        ++calls;
        return std::string("taken");
    };
    ASSERT_TRUE(create_unique_directory(parent_, always_taken, 5).ok());
    calls = 0;
    auto again = create_unique_directory(parent_, always_taken, 5);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().description(),
              "AlreadyExists: too many temporary files exist, path: " + parent_);
    EXPECT_EQ(calls, 5);

    // A taken name is followed by a fresh one.
    int turn = 0;
    auto made = create_unique_directory(
        parent_, [&] { return ++turn == 1 ? std::string("taken") : std::string("fresh"); }, 5);
    ASSERT_TRUE(made.ok());
    EXPECT_EQ(*made, parent_ + "/fresh");
}

TEST_F(TempDir, OtherErrorsNameThePathTried) {
    auto made = create_unique_directory(parent_ + "/missing", [] { return std::string("x"); }, 5);
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error().description(),
              "NotFound: No such file or directory (os error 2), path: " + parent_ + "/missing/x");
}

TEST_F(TempDir, RemovalTakesEverythingBelowButNotWhatLinksPointTo) {
    fs::create_directories(parent_ + "/home/a/b");
    std::ofstream(parent_ + "/home/a/b/file") << "x";
    fs::create_directory(parent_ + "/outside");
    std::ofstream(parent_ + "/outside/kept") << "kept";
    fs::create_symlink(parent_ + "/outside", parent_ + "/home/link");
    fs::create_symlink(parent_ + "/outside", parent_ + "/home/a/dangling-or-not");
    const Status removed = remove_directory_tree(parent_ + "/home");
    EXPECT_TRUE(removed.ok()) << removed.error().description();
    EXPECT_FALSE(fs::exists(fs::symlink_status(parent_ + "/home")));
    EXPECT_TRUE(fs::exists(parent_ + "/outside/kept"));
    // Nothing there is nothing left.
    EXPECT_TRUE(remove_directory_tree(parent_ + "/home").ok());
}

// An unused user id, for trees that must be removed on their owner's rights
// alone: root's would hide every permission problem.
constexpr uid_t stranger = 54321;

// A folder of the test's own that the stranger owns when the test runs as
// root, so that the stranger can make and remove trees in it.
std::string own_folder(const std::string& parent) {
    const std::string own = parent + "/own";
    fs::create_directory(own);
    if (::geteuid() == 0) {
        EXPECT_EQ(::chown(own.c_str(), stranger, stranger), 0);
    }
    return own;
}

// In a death test's child: from here on the process has only the rights of
// an ordinary user.
void become_unprivileged() {
    if (::geteuid() != 0) return;
    if (::setgroups(0, nullptr) != 0 || ::setgid(stranger) != 0 || ::setuid(stranger) != 0) {
        std::perror("dropping root's rights");
        std::_Exit(3);
    }
}

void make_tree_or_exit(const std::string& home) {
    std::error_code error;
    for (const char* folder : {"/locked/deeper", "/no-write", "/no-search/x"})
        fs::create_directories(home + folder, error);
    for (const char* file : {"/locked/deeper/file", "/no-write/file", "/read-only", "/no-search/x/f"})
        std::ofstream(home + file) << "x";
    // Folders as a tool may leave them: without any permission, without
    // write, without search; and a read-only file.
    const std::pair<const char*, mode_t> modes[] = {
        {"/locked/deeper/file", 0400}, {"/locked/deeper", 0}, {"/locked", 0},
        {"/no-write/file", 0444},      {"/no-write", 0500},   {"/no-search", 0600},
        {"/read-only", 0444},
    };
    for (const auto& [path, mode] : modes) {
        if (::chmod((home + path).c_str(), mode) != 0) {
            std::perror(path);
            std::_Exit(2);
        }
    }
}

TEST_F(TempDir, RemovalGivesFoldersTheirPermissionsBackAndTakesThemToo) {
    const std::string home = own_folder(parent_) + "/home";
    EXPECT_EXIT(
        {
            become_unprivileged();
            make_tree_or_exit(home);
            // Without its permissions back the tree cannot be emptied.
            if (::access((home + "/locked").c_str(), R_OK) == 0) std::_Exit(4);
            const Status removed = remove_directory_tree(home);
            if (!removed) std::fprintf(stderr, "%s\n", removed.error().description().c_str());
            std::_Exit(removed ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_FALSE(fs::exists(home));
}

TEST_F(TempDir, AnEntryThatCannotGoIsNamedAndKeepsOnlyItself) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a folder another user cannot empty";
    const std::string home = own_folder(parent_) + "/home";
    fs::create_directories(home + "/theirs");
    std::ofstream(home + "/theirs/file") << "x";
    fs::create_directories(home + "/mine");
    std::ofstream(home + "/mine/file") << "x";
    ASSERT_EQ(::chown((home + "/mine").c_str(), stranger, stranger), 0);
    ASSERT_EQ(::chown((home + "/mine/file").c_str(), stranger, stranger), 0);
    ASSERT_EQ(::chown(home.c_str(), stranger, stranger), 0);
    EXPECT_EXIT(
        {
            become_unprivileged();
            const Status removed = remove_directory_tree(home);
            std::fprintf(stderr, "%s\n", removed ? "removed" : removed.error().description().c_str());
            std::_Exit(removed ? 0 : 1);
        },
        ::testing::ExitedWithCode(1),
        "PermissionDenied: Permission denied \\(os error 13\\), path: " + home + "/theirs/file\n");
    EXPECT_TRUE(fs::exists(home + "/theirs/file"));
    EXPECT_FALSE(fs::exists(home + "/mine"));
}

TEST_F(TempDir, TheSystemDirectoryComesFromTmpdirAndIsAbsolute) {
    ASSERT_EQ(::setenv("TMPDIR", "/some/where", 1), 0);
    EXPECT_EQ(system_temp_directory().value(), "/some/where");
    ASSERT_EQ(::setenv("TMPDIR", "relative", 1), 0);
    EXPECT_EQ(system_temp_directory().value(), (fs::current_path() / "relative").string());
    ASSERT_EQ(::unsetenv("TMPDIR"), 0);
    EXPECT_EQ(system_temp_directory().value(), "/tmp");
}

}  // namespace
}  // namespace runner
