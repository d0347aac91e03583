#include "runner/platform/temp_dir.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "runner/platform/support_win32.hpp"
#include "runner/platform/testing/environment.hpp"

namespace runner {
namespace {

namespace fs = std::filesystem;

std::string utf8(const fs::path& path) { return win32::to_utf8(path.wstring()).value(); }

class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        parent_ = fs::temp_directory_path() /
                  ("golden_temp_dir_" + std::to_string(::GetCurrentProcessId()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // What a failed run left, read-only files too.
        (void)remove_directory_tree(utf8(parent_));
        fs::create_directories(parent_);
    }
    void TearDown() override { (void)remove_directory_tree(utf8(parent_)); }
    fs::path parent_;
};

TEST_F(TempDir, CreatesADirectoryInTheParent) {
    auto made = create_unique_directory(utf8(parent_), [] { return random_name(".tmp", 6); }, 10);
    ASSERT_TRUE(made.ok()) << made.error().description();
    const fs::path path = *win32::to_utf16(*made);
    EXPECT_TRUE(fs::is_directory(path));
    EXPECT_EQ(path.parent_path(), parent_);
    // The case can make its files inside.
    std::ofstream(path / "settings.json") << "{}";
    EXPECT_TRUE(fs::exists(path / "settings.json"));
}

TEST_F(TempDir, TakenNamesAreRetriedUpToTheLimit) {
    int calls = 0;
    auto always_taken = [&] {
        ++calls;
        return std::string("taken");
    };
    ASSERT_TRUE(create_unique_directory(utf8(parent_), always_taken, 5).ok());
    calls = 0;
    auto again = create_unique_directory(utf8(parent_), always_taken, 5);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().description(),
              "AlreadyExists: too many temporary files exist, path: " + utf8(parent_));
    EXPECT_EQ(calls, 5);

    // A file of the name counts as taken too; a taken name is followed by
    // a fresh one.
    std::ofstream(parent_ / "file") << "x";
    int turn = 0;
    auto made = create_unique_directory(
        utf8(parent_), [&] { return ++turn == 1 ? std::string("file") : std::string("fresh"); }, 5);
    ASSERT_TRUE(made.ok()) << made.error().description();
    EXPECT_EQ(*made, utf8(parent_) + "\\fresh");
}

TEST_F(TempDir, OtherErrorsNameThePathTried) {
    const std::string missing = utf8(parent_ / "missing");
    auto made = create_unique_directory(missing, [] { return std::string("x"); }, 5);
    ASSERT_FALSE(made.ok());
    const std::string& text = made.error().description();
    EXPECT_TRUE(text.starts_with("NotFound: ")) << text;
    EXPECT_TRUE(text.ends_with(" (os error 3), path: " + missing + "\\x")) << text;
}

TEST_F(TempDir, RemovalTakesEverythingBelowReadOnlyOrDeepAndLeavesLinkTargets) {
    const fs::path home = parent_ / L"home \u00e9";
    fs::create_directories(home / "a" / "b");
    std::ofstream(home / "a" / "b" / "file") << "x";
    std::ofstream(home / "read-only") << "x";
    ::SetFileAttributesW((home / "read-only").c_str(), FILE_ATTRIBUTE_READONLY);
    ::SetFileAttributesW((home / "a").c_str(), FILE_ATTRIBUTE_READONLY);
    // Deeper than MAX_PATH characters, as a tool may leave behind.
    std::wstring deep = LR"(\\?\)" + home.wstring();
    for (int i = 0; i < 30; ++i) {
        deep += L"\\folder_with_a_long_name";
        ASSERT_TRUE(::CreateDirectoryW(deep.c_str(), nullptr)) << ::GetLastError();
    }
    ASSERT_GT(deep.size(), 600u);
    {
        const win32::Handle file(
            ::CreateFileW((deep + L"\\file").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
        ASSERT_TRUE(file.valid());
    }
    // A link to a folder outside: the link goes, the folder stays.
    fs::create_directories(parent_ / "outside");
    std::ofstream(parent_ / "outside" / "kept") << "kept";
    const bool linked = ::CreateSymbolicLinkW((home / "link").c_str(), (parent_ / "outside").c_str(),
                                              SYMBOLIC_LINK_FLAG_DIRECTORY |
                                                  SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);

    const Status removed = remove_directory_tree(utf8(home));
    EXPECT_TRUE(removed.ok()) << removed.error().description();
    EXPECT_EQ(::GetFileAttributesW(home.c_str()), INVALID_FILE_ATTRIBUTES);
    if (linked) {
        EXPECT_TRUE(fs::exists(parent_ / "outside" / "kept"));
    }
    EXPECT_TRUE(remove_directory_tree(utf8(home)).ok());  // nothing there is nothing left
}

TEST_F(TempDir, AFileHeldOpenIsNamedAndKeepsOnlyItself) {
    const fs::path home = parent_ / "home";
    fs::create_directories(home / "held");
    fs::create_directories(home / "free");
    std::ofstream(home / "free" / "file") << "x";
    // Open without leave to delete, as a tool that has not ended may hold it.
    const win32::Handle held(::CreateFileW((home / "held" / "file").c_str(), GENERIC_WRITE, 0,
                                           nullptr, CREATE_NEW, 0, nullptr));
    ASSERT_TRUE(held.valid());
    const Status removed = remove_directory_tree(utf8(home));
    ASSERT_FALSE(removed.ok());
    const std::string& text = removed.error().description();
    EXPECT_TRUE(text.ends_with(" (os error 32), path: " + utf8(home / "held" / "file"))) << text;
    EXPECT_TRUE(fs::exists(home / "held" / "file"));
    EXPECT_FALSE(fs::exists(home / "free"));
}

TEST_F(TempDir, TheSystemDirectoryIsAbsoluteAndHasNoClosingSeparator) {
    {
        testing::ScopedEnv tmp("TMP", "C:\\some\\where\\");
        EXPECT_EQ(system_temp_directory(), "C:\\some\\where");
    }
    {
        testing::ScopedEnv tmp("TMP", "relative");
        EXPECT_EQ(system_temp_directory(), utf8(fs::current_path() / "relative"));
    }
    {
        testing::ScopedEnv tmp("TMP", "C:\\");
        EXPECT_EQ(system_temp_directory(), "C:\\");
    }
}

}  // namespace
}  // namespace runner
