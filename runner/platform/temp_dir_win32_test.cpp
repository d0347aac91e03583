/*
 * Runs the temporary-folder functions against the real file system and checks both the results and
 * the exact error texts. The fixture makes a fresh parent folder before a test and clears it
 * afterwards, so a test may leave read-only, very deep or linked entries behind. That cleanup uses
 * remove_directory_tree, which is itself under test here, so a defect in it can also show up in
 * fixture leftovers. The tests of system_temp_directory change environment variables for a scope
 * instead of touching the folder.
 */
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

// Throws std::bad_optional_access when the path has no UTF-8 form, so it suits well-formed paths
// only.
std::string utf8(const fs::path& path) { return win32::to_utf8(path.wstring()).value(); }

class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps runs at the same time apart, and the test's name keeps tests within
        // one run apart.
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
    // Goes through UTF-16 because a path built from a narrow string would be read in the system's
    // code page, not as UTF-8.
    const fs::path path = *win32::to_utf16(*made);
    EXPECT_TRUE(fs::is_directory(path));
    // Holds while the whole path is shorter than MAX_PATH - 12, that is 248 characters; from there
    // on the answer carries the extended-length prefix and its parent would compare unequal.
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
    // The successful creation above has already called the generator once; starting again from
    // zero counts the failing run alone.
    calls = 0;
    auto again = create_unique_directory(utf8(parent_), always_taken, 5);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().description(),
              "AlreadyExists: too many temporary files exist, path: " + utf8(parent_));
    // A limit of 5 means five names asked for in total, the first attempt included, not five
    // retries after it.
    EXPECT_EQ(calls, 5);

    // A file of the name counts as taken too; a taken name is followed by
    // a fresh one.
    std::ofstream(parent_ / "file") << "x";
    // Turn 1 answers the name of the existing file, which CreateDirectoryW refuses as already
    // existing; turn 2 answers a free name and ends the loop.
    int turn = 0;
    auto made = create_unique_directory(
        utf8(parent_), [&] { return ++turn == 1 ? std::string("file") : std::string("fresh"); }, 5);
    ASSERT_TRUE(made.ok()) << made.error().description();
    EXPECT_EQ(*made, utf8(parent_) + "\\fresh");
}

TEST_F(TempDir, OtherErrorsNameThePathTried) {
    const std::string missing = utf8(parent_ / "missing");
    // Only an existing name leads to another try. A missing parent ends the loop at the first
    // attempt with error 3, path not found.
    auto made = create_unique_directory(missing, [] { return std::string("x"); }, 5);
    ASSERT_FALSE(made.ok());
    const std::string& text = made.error().description();
    EXPECT_TRUE(text.starts_with("NotFound: ")) << text;
    EXPECT_TRUE(text.ends_with(" (os error 3), path: " + missing + "\\x")) << text;
}

TEST_F(TempDir, RemovalTakesEverythingBelowReadOnlyOrDeep) {
    // The accented letter takes the name through the UTF-8 and UTF-16 conversions as well.
    const fs::path home = parent_ / L"home \u00e9";
    fs::create_directories(home / "a" / "b");
    std::ofstream(home / "a" / "b" / "file") << "x";
    // Read-only files cannot be deleted as they are; the mark on a folder
    // is not honoured everywhere (Wine ignores it), so files carry the test.
    for (const fs::path& read_only : {home / "read-only", home / "a" / "b" / "read-only"}) {
        std::ofstream(read_only) << "x";
        // Set after the file is written and closed, since a read-only file cannot be opened for
        // writing.
        ASSERT_TRUE(::SetFileAttributesW(read_only.c_str(), FILE_ATTRIBUTE_READONLY));
    }
    ::SetFileAttributesW((home / "a").c_str(), FILE_ATTRIBUTE_READONLY);
    {
        const fs::path probe = parent_ / "probe";
        std::ofstream(probe) << "x";
        ::SetFileAttributesW(probe.c_str(), FILE_ATTRIBUTE_READONLY);
        // Without this refusal the removal below would prove nothing about read-only files. The
        // probe lies beside the home, not in it, and is left to the fixture's cleanup.
        ASSERT_FALSE(::DeleteFileW(probe.c_str())) << "this system deletes read-only files as they are";
    }
    // Deeper than MAX_PATH characters, as a tool may leave behind.
    std::wstring deep = LR"(\\?\)" + home.wstring();
    // Made level by level, because CreateDirectoryW creates only the last folder of a path. Each
    // level adds 24 characters, so 30 levels add 720.
    for (int i = 0; i < 30; ++i) {
        deep += L"\\folder_with_a_long_name";
        ASSERT_TRUE(::CreateDirectoryW(deep.c_str(), nullptr)) << ::GetLastError();
    }
    ASSERT_GT(deep.size(), 600u);
    {
        // Opened without sharing, so the removal would be refused while this handle is open; the
        // block ends its life first.
        const win32::Handle file(
            ::CreateFileW((deep + L"\\file").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
        ASSERT_TRUE(file.valid());
    }

    const Status removed = remove_directory_tree(utf8(home));
    EXPECT_TRUE(removed.ok()) << removed.error().description();
    EXPECT_EQ(::GetFileAttributesW(home.c_str()), INVALID_FILE_ATTRIBUTES);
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
    // The held file fails first, then its folder and the home fail because they are not empty. The
    // first error is the one kept, so the text names the file itself, with error 32, a sharing
    // violation.
    const Status removed = remove_directory_tree(utf8(home));
    ASSERT_FALSE(removed.ok());
    const std::string& text = removed.error().description();
    EXPECT_TRUE(text.ends_with(" (os error 32), path: " + utf8(home / "held" / "file"))) << text;
    EXPECT_TRUE(fs::exists(home / "held" / "file"));
    // A failed entry does not stop the loop over its siblings, so this folder still goes.
    EXPECT_FALSE(fs::exists(home / "free"));
}

TEST_F(TempDir, RemovalTakesALinkAndLeavesWhatItPointsTo) {
    const fs::path home = parent_ / "home";
    fs::create_directories(home);
    fs::create_directories(parent_ / "outside");
    std::ofstream(parent_ / "outside" / "kept") << "kept";
    const fs::path link = home / "link";
    (void)::CreateSymbolicLinkW(link.c_str(), (parent_ / "outside").c_str(),
                                SYMBOLIC_LINK_FLAG_DIRECTORY |
                                    SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    // Only a link that can be read back proves anything: without the right
    // to make links the call fails, and Wine reports success and makes none.
    const DWORD attributes = ::GetFileAttributesW(link.c_str());
    // Looking for the file through the link also shows that the link leads to the outside folder.
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
        !fs::exists(link / "kept"))
        GTEST_SKIP() << "no symbolic link to a folder could be made here (it takes developer mode "
                        "or the right to create symbolic links)";

    // An entry with the reparse attribute is deleted without listing its contents, so the walk
    // never enters the outside folder.
    EXPECT_TRUE(remove_directory_tree(utf8(home)).ok());
    EXPECT_EQ(::GetFileAttributesW(home.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(fs::exists(parent_ / "outside" / "kept"));
}

TEST_F(TempDir, AParentLongerThanThePlainPathLimitStillGetsItsDirectory) {
    // A temporary folder of some 300 characters, made in the extended form.
    std::wstring long_parent = LR"(\\?\)" + parent_.wstring();
    // Each round adds 36 characters, so the length, prefix included, ends between 310 and 345.
    while (long_parent.size() < 310) {
        long_parent += L"\\a_temporary_folder_with_a_long_name";
        ASSERT_TRUE(::CreateDirectoryW(long_parent.c_str(), nullptr)) << ::GetLastError();
    }
    // Drops the four characters of the extended-length prefix, giving the path as a user would
    // write it.
    const std::string plain = utf8(long_parent.substr(4));

    auto made = create_unique_directory(plain, [] { return random_name(".tmp", 6); }, 10);
    ASSERT_TRUE(made.ok()) << made.error().description();
    EXPECT_TRUE(made->starts_with(R"(\\?\)" + plain + R"(\.tmp)")) << *made;
    const std::wstring home = *win32::to_utf16(*made);
    EXPECT_NE(::GetFileAttributesW(home.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
    // What the case makes inside can be reached through the answered path.
    const win32::Handle file(::CreateFileW((home + L"\\settings.json").c_str(), GENERIC_WRITE, 0,
                                           nullptr, CREATE_NEW, 0, nullptr));
    EXPECT_TRUE(file.valid()) << ::GetLastError();

    const testing::ScopedEnv tmp("TMP", plain);
    // Comes back whole and without a prefix, although it is longer than MAX_PATH.
    EXPECT_EQ(system_temp_directory().value(), plain);
}

TEST_F(TempDir, TheSystemDirectoryIsAbsoluteAndHasNoClosingSeparator) {
    {
        testing::ScopedEnv tmp("TMP", "C:\\some\\where\\");
        EXPECT_EQ(system_temp_directory().value(), "C:\\some\\where");
    }
    {
        testing::ScopedEnv tmp("TMP", "relative");
        // A relative value is resolved against the working folder.
        EXPECT_EQ(system_temp_directory().value(), utf8(fs::current_path() / "relative"));
    }
    {
        testing::ScopedEnv tmp("TMP", "C:\\");
        // Separators are cut only while more than three characters remain, so a drive root keeps
        // its own.
        EXPECT_EQ(system_temp_directory().value(), "C:\\");
    }
    {
        // TEMP when TMP is not set.
        testing::ScopedEnv tmp("TMP", std::nullopt);
        testing::ScopedEnv temp("TEMP", "C:\\from\\temp");
        EXPECT_EQ(system_temp_directory().value(), "C:\\from\\temp");
    }
}

TEST_F(TempDir, AFolderThatCannotBeNamedIsAnErrorAndNeverTheWorkingFolder) {
    // An unpaired surrogate has no UTF-8 form, so the conversion answers nothing and the error
    // shows the escaped path, with doubled backslashes.
    const testing::ScopedEnv bad("TMP", std::wstring(L"C:\\bad\xd800name"));
    auto dir = system_temp_directory();
    ASSERT_FALSE(dir.ok()) << dir.value();
    EXPECT_TRUE(dir.error().description().ends_with(", path: C:\\\\bad\\u{d800}name"))
        << dir.error().description();
}

}  // namespace
}  // namespace runner
