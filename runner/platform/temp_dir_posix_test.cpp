#include "runner/platform/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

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

TEST_F(TempDir, RemovalTakesEverythingBelowAndIgnoresErrors) {
    fs::create_directories(parent_ + "/home/a/b");
    std::ofstream(parent_ + "/home/a/b/file") << "x";
    fs::create_symlink(parent_ + "/outside", parent_ + "/home/link");
    std::ofstream(parent_ + "/outside") << "kept";
    remove_directory_tree(parent_ + "/home");
    EXPECT_FALSE(fs::exists(parent_ + "/home"));
    EXPECT_TRUE(fs::exists(parent_ + "/outside"));
    remove_directory_tree(parent_ + "/home");  // already gone: no complaint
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
