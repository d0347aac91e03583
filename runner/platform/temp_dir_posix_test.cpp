#include "runner/platform/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "runner/platform/testing/environment.hpp"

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

// A process left running in the home that swaps a folder for a link to
// a folder outside, again and again, while the home is removed: the files
// outside bear the names of those inside, so that any removal reaching them
// through the link deletes them. Many runs, since each one is a race.
TEST_F(TempDir, AFolderSwappedForALinkDuringRemovalNeverLeadsOutside) {
    constexpr int files = 200;
    const std::string outside = parent_ + "/outside";
    fs::create_directory(outside);
    for (int i = 0; i < files; ++i) std::ofstream(outside + "/f" + std::to_string(i)) << "x";
    const std::string home = parent_ + "/home";
    const std::string swapped = home + "/swapped";
    const std::string aside = home + "/aside";
    for (int run = 0; run < 30; ++run) {
        fs::create_directories(swapped);
        for (int i = 0; i < files; ++i) std::ofstream(swapped + "/f" + std::to_string(i)) << "x";
        std::atomic<bool> stop{false};
        std::thread swapper([&] {
            while (!stop.load()) {
                if (::rename(swapped.c_str(), aside.c_str()) != 0) {
                    std::this_thread::yield();
                    continue;
                }
                if (::symlink(outside.c_str(), swapped.c_str()) == 0) {
                    std::this_thread::yield();
                    (void)::unlink(swapped.c_str());
                }
                (void)::rename(aside.c_str(), swapped.c_str());
            }
        });
        (void)remove_directory_tree(home);
        stop = true;
        swapper.join();
        std::size_t left = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(outside)) ++left;
        ASSERT_EQ(left, static_cast<std::size_t>(files)) << "run " << run;
        // Whatever the swaps left behind goes once they stop.
        const Status removed = remove_directory_tree(home);
        ASSERT_TRUE(removed.ok()) << removed.error().description();
        ASSERT_FALSE(fs::exists(fs::symlink_status(home)));
    }
}

// Builds a chain of folders 300 deep, with a file in each, whose whole
// path is longer than the system's path limit.
void make_deep_tree(const std::string& home) {
    fs::create_directory(home);
    const std::string name(20, 'd');
    int fd = ::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (int depth = 0; depth < 300; ++depth) {
        const int file = ::openat(fd, "file", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(file, 0);
        ::close(file);
        ASSERT_EQ(::mkdirat(fd, name.c_str(), 0700), 0);
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        ASSERT_GE(next, 0);
        fd = next;
    }
    ::close(fd);
    static_assert(300 * 21 > PATH_MAX);
}

TEST_F(TempDir, ATreeDeeperThanThePathLimitIsRemovedWhole) {
    const std::string home = parent_ + "/home";
    ASSERT_NO_FATAL_FAILURE(make_deep_tree(home));
    const Status removed = remove_directory_tree(home);
    EXPECT_TRUE(removed.ok()) << removed.error().description();
    EXPECT_FALSE(fs::exists(fs::symlink_status(home)));
}

TEST_F(TempDir, ADeepTreeIsRemovedWithFewDescriptorsToSpare) {
    const std::string home = parent_ + "/home";
    ASSERT_NO_FATAL_FAILURE(make_deep_tree(home));
    EXPECT_EXIT(
        {
            // Room for a handful of descriptors beyond those open now.
            const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            ::close(lowest);
            rlimit few = {};
            few.rlim_cur = few.rlim_max = static_cast<rlim_t>(lowest + 5);
            if (::setrlimit(RLIMIT_NOFILE, &few) != 0) std::_Exit(2);
            const Status removed = remove_directory_tree(home);
            if (!removed) std::fprintf(stderr, "%s\n", removed.error().description().c_str());
            std::_Exit(removed ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_FALSE(fs::exists(fs::symlink_status(home)));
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
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {"/some/where", "/some/where"},
        {"relative", (fs::current_path() / "relative").string()},
        {std::nullopt, "/tmp"},
    };
    for (const auto& [value, directory] : cases) {
        const testing::ScopedEnv tmpdir("TMPDIR", value);
        EXPECT_EQ(system_temp_directory().value(), directory) << value.value_or("(unset)");
    }
}

}  // namespace
}  // namespace runner
