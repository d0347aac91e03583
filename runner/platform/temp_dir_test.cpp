#include "runner/platform/temp_dir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "runner/platform/testing/environment.hpp"
#include "runner/platform/testing/platform.hpp"
#include "runner/platform/testing/temp_tree.hpp"
#include "runner/platform/testing/test_folder.hpp"

namespace runner {
namespace {

TEST(RandomName, HasItsShapeAndDrawsFromTheWholeAlphabet) {
    const std::regex shape(R"(\.tmp[A-Za-z0-9]{6})");
    std::set<std::string> names;
    std::set<char> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string name = random_name(".tmp", 6);
        EXPECT_TRUE(std::regex_match(name, shape)) << name;
        names.insert(name);
        seen.insert(name.begin() + 4, name.end());
    }
    EXPECT_EQ(names.size(), 200u);
    // 1200 draws from 62 characters: missing one has odds far below 1e-6.
    EXPECT_EQ(seen.size(), 62u);
}

namespace fs = std::filesystem;

// A folder of the test's own, the parent of what it makes; put away with
// everything in it, read-only files too, whatever the test left.
class TempDir : public ::testing::Test {
protected:
    static std::string text(const fs::path& path) { return testing::path_text(path); }
    std::string below(const std::string& folder, const std::string& name) const {
        return folder + testing::separator + name;
    }

    const testing::TestFolder folder_{"golden_temp_dir_"};
    const fs::path parent_ = folder_.path();
};

TEST_F(TempDir, CreatesAnOwnerOnlyDirectoryInTheParent) {
    auto made = create_unique_directory(text(parent_), [] { return random_name(".tmp", 6); }, 10);
    ASSERT_TRUE(made.ok()) << made.error().description();
    const fs::path path = testing::from_text(*made);
    EXPECT_TRUE(fs::is_directory(path));
    EXPECT_EQ(path.parent_path(), parent_);
    if (const auto owner_only = testing::owner_only(path)) {
        EXPECT_TRUE(*owner_only);
    }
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
    ASSERT_TRUE(create_unique_directory(text(parent_), always_taken, 5).ok());
    calls = 0;
    auto again = create_unique_directory(text(parent_), always_taken, 5);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().description(),
              "AlreadyExists: too many temporary files exist, path: " + text(parent_));
    EXPECT_EQ(calls, 5);

    // A file of the name counts as taken too; a taken name is followed by
    // a fresh one.
    std::ofstream(parent_ / "file") << "x";
    int turn = 0;
    auto made = create_unique_directory(
        text(parent_), [&] { return ++turn == 1 ? std::string("file") : std::string("fresh"); }, 5);
    ASSERT_TRUE(made.ok()) << made.error().description();
    EXPECT_EQ(*made, below(text(parent_), "fresh"));
}

TEST_F(TempDir, OtherErrorsNameThePathTried) {
    const std::string missing = text(parent_ / "missing");
    auto made = create_unique_directory(missing, [] { return std::string("x"); }, 5);
    ASSERT_FALSE(made.ok());
    const std::string& text = made.error().description();
    const std::string tail = " (os error " + std::to_string(testing::missing_folder_error) +
                             "), path: " + below(missing, "x");
    EXPECT_TRUE(text.starts_with("NotFound: ")) << text;
    EXPECT_TRUE(text.ends_with(tail)) << text;
    if (const auto message = testing::missing_folder_message()) {
        EXPECT_EQ(text, "NotFound: " + *message + tail);
    }
}

TEST_F(TempDir, RemovalTakesEverythingBelowReadOnlyOrDeep) {
    const fs::path home = parent_ / fs::path(u8"home \u00e9");
    fs::create_directories(home / "a" / "b");
    std::ofstream(home / "a" / "b" / "file") << "x";
    // Read-only files cannot be deleted as they are on Windows; the mark on
    // a folder is not honoured everywhere (Wine ignores it), so files carry
    // the test there.
    for (const fs::path& read_only : {home / "read-only", home / "a" / "b" / "read-only"}) {
        std::ofstream(read_only) << "x";
        ASSERT_TRUE(testing::make_read_only(read_only));
    }
    (void)testing::make_read_only(home / "a");
    if (testing::windows) {
        const fs::path probe = parent_ / "probe";
        std::ofstream(probe) << "x";
        (void)testing::make_read_only(probe);
        std::error_code error;
        ASSERT_FALSE(fs::remove(probe, error)) << "this system deletes read-only files as they are";
    }
    ASSERT_NO_FATAL_FAILURE(testing::make_deep_tree(home / "deep"));

    const Status removed = remove_directory_tree(text(home));
    EXPECT_TRUE(removed.ok()) << removed.error().description();
    EXPECT_FALSE(fs::exists(fs::symlink_status(home)));
    EXPECT_TRUE(remove_directory_tree(text(home)).ok());  // nothing there is nothing left
}

TEST_F(TempDir, RemovalTakesLinksAndLeavesWhatTheyPointTo) {
    const fs::path home = parent_ / "home";
    fs::create_directories(home / "a" / "b");
    std::ofstream(home / "a" / "b" / "file") << "x";
    fs::create_directories(parent_ / "outside");
    std::ofstream(parent_ / "outside" / "kept") << "kept";
    if (!testing::make_folder_link(parent_ / "outside", home / "link") ||
        !fs::exists(home / "link" / "kept"))
        GTEST_SKIP() << testing::no_folder_link;
    ASSERT_TRUE(testing::make_folder_link(parent_ / "outside", home / "a" / "link"));

    const Status removed = remove_directory_tree(text(home));
    EXPECT_TRUE(removed.ok()) << removed.error().description();
    EXPECT_FALSE(fs::exists(fs::symlink_status(home)));
    EXPECT_TRUE(fs::exists(parent_ / "outside" / "kept"));
}

// A process left running in the home that swaps a folder for a link to
// a folder outside, again and again, while the home is removed: the files
// outside bear the names of those inside, so that any removal reaching them
// through the link deletes them. Many runs, since each one is a race.
TEST_F(TempDir, AFolderSwappedForALinkDuringRemovalNeverLeadsOutside) {
    constexpr int files = 200;
    const fs::path outside = parent_ / "outside";
    fs::create_directory(outside);
    for (int i = 0; i < files; ++i) std::ofstream(outside / ("f" + std::to_string(i))) << "x";
    const fs::path home = parent_ / "home";
    const fs::path swapped = home / "swapped";
    const fs::path aside = home / "aside";
    fs::create_directories(home);
    if (!testing::make_folder_link(outside, swapped)) GTEST_SKIP() << testing::no_folder_link;
    fs::remove(swapped);
    for (int run = 0; run < 30; ++run) {
        fs::create_directories(swapped);
        for (int i = 0; i < files; ++i) std::ofstream(swapped / ("f" + std::to_string(i))) << "x";
        std::atomic<bool> stop{false};
        std::thread swapper([&] {
            std::error_code error;
            while (!stop.load()) {
                fs::rename(swapped, aside, error);
                if (error) {
                    std::this_thread::yield();
                    continue;
                }
                if (testing::make_folder_link(outside, swapped)) {
                    std::this_thread::yield();
                    fs::remove(swapped, error);
                }
                fs::rename(aside, swapped, error);
            }
        });
        (void)remove_directory_tree(text(home));
        stop = true;
        swapper.join();
        std::size_t left = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(outside)) ++left;
        ASSERT_EQ(left, static_cast<std::size_t>(files)) << "run " << run;
        // Whatever the swaps left behind goes once they stop.
        const Status removed = remove_directory_tree(text(home));
        ASSERT_TRUE(removed.ok()) << removed.error().description();
        ASSERT_FALSE(fs::exists(fs::symlink_status(home)));
    }
}

TEST_F(TempDir, ATreeDeeperThanThePathLimitIsRemovedWhole) {
    const fs::path home = parent_ / "home";
    ASSERT_NO_FATAL_FAILURE(testing::make_deep_tree(home));
    const Status removed = remove_directory_tree(text(home));
    EXPECT_TRUE(removed.ok()) << removed.error().description();
    EXPECT_FALSE(fs::exists(fs::symlink_status(home)));
}

TEST_F(TempDir, ADeepTreeIsRemovedWithFewDescriptorsToSpare) {
    if (testing::windows) GTEST_SKIP() << "Windows sets no limit on the files a process opens";
    const fs::path home = parent_ / "home";
    ASSERT_NO_FATAL_FAILURE(testing::make_deep_tree(home));
    EXPECT_EXIT(
        {
            // Room for a handful of descriptors beyond those open now.
            if (!testing::limit_open_files(5)) std::_Exit(2);
            const Status removed = remove_directory_tree(text(home));
            if (!removed) std::fprintf(stderr, "%s\n", removed.error().description().c_str());
            std::_Exit(removed ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_FALSE(fs::exists(fs::symlink_status(home)));
}

TEST_F(TempDir, RemovalGivesFoldersTheirPermissionsBackAndTakesThemToo) {
    if (!testing::has_permission_bits) GTEST_SKIP() << testing::no_permission_bits;
    const fs::path home = testing::own_folder(parent_) / "home";
    EXPECT_EXIT(
        {
            testing::become_unprivileged();
            testing::make_locked_tree_or_exit(home);
            // Without its permissions back the tree cannot be emptied.
            if (testing::readable(home / "locked")) std::_Exit(4);
            const Status removed = remove_directory_tree(text(home));
            if (!removed) std::fprintf(stderr, "%s\n", removed.error().description().c_str());
            std::_Exit(removed ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_FALSE(fs::exists(home));
}

TEST_F(TempDir, AnEntryThatCannotGoIsNamedAndKeepsOnlyItself) {
    if (!testing::has_permission_bits) GTEST_SKIP() << testing::no_permission_bits;
    if (!testing::is_root()) GTEST_SKIP() << "needs root to make a folder another user cannot empty";
    const fs::path home = testing::own_folder(parent_) / "home";
    fs::create_directories(home / "theirs");
    std::ofstream(home / "theirs" / "file") << "x";
    fs::create_directories(home / "mine");
    std::ofstream(home / "mine" / "file") << "x";
    for (const fs::path& path : {home / "mine", home / "mine" / "file", home})
        ASSERT_TRUE(testing::give_to_stranger(path)) << path;
    EXPECT_EXIT(
        {
            testing::become_unprivileged();
            const Status removed = remove_directory_tree(text(home));
            std::fprintf(stderr, "%s\n", removed ? "removed" : removed.error().description().c_str());
            std::_Exit(removed ? 0 : 1);
        },
        ::testing::ExitedWithCode(1),
        "PermissionDenied: Permission denied \\(os error 13\\), path: " + text(home / "theirs" / "file") +
            "\n");
    EXPECT_TRUE(fs::exists(home / "theirs" / "file"));
    EXPECT_FALSE(fs::exists(home / "mine"));
}

TEST_F(TempDir, AFileHeldOpenIsNamedAndKeepsOnlyItself) {
    const fs::path home = parent_ / "home";
    fs::create_directories(home / "held");
    fs::create_directories(home / "free");
    std::ofstream(home / "free" / "file") << "x";
    // Open without leave to delete, as a tool that has not ended may hold it.
    const auto held = testing::hold_open(home / "held" / "file");
    if (!held) GTEST_SKIP() << "an open file keeps no name from removal on POSIX systems";
    ASSERT_TRUE(held->valid());
    const Status removed = remove_directory_tree(text(home));
    ASSERT_FALSE(removed.ok());
    const std::string& text = removed.error().description();
    EXPECT_TRUE(text.ends_with(" (os error " + std::to_string(testing::held_file_error) +
                               "), path: " + TempDir::text(home / "held" / "file")))
        << text;
    EXPECT_TRUE(fs::exists(home / "held" / "file"));
    EXPECT_FALSE(fs::exists(home / "free"));
}

TEST_F(TempDir, AParentLongerThanThePlainPathLimitStillGetsItsDirectory) {
    // A temporary folder of some 300 characters, made in the extended form.
    const auto plain = testing::make_long_parent(parent_);
    if (!plain) GTEST_SKIP() << "POSIX paths have no plain limit below the system's own";

    auto made = create_unique_directory(*plain, [] { return random_name(".tmp", 6); }, 10);
    ASSERT_TRUE(made.ok()) << made.error().description();
    EXPECT_TRUE(made->starts_with(testing::extended_prefix + below(*plain, ".tmp"))) << *made;
    EXPECT_TRUE(testing::is_folder(*made)) << *made;
    // What the case makes inside can be reached through the answered path.
    EXPECT_TRUE(testing::can_create_file_in(*made)) << *made;

    const testing::ScopedEnv tmp(testing::temp_variable, *plain);
    EXPECT_EQ(system_temp_directory().value(), *plain);
}

TEST_F(TempDir, TheSystemDirectoryComesFromTheVariableIsAbsoluteAndHasNoClosingSeparator) {
    for (const testing::TempVariableCase& row : testing::temp_variable_cases()) {
        std::vector<std::unique_ptr<testing::ScopedEnv>> set;
        std::string shown;
        for (const auto& [name, value] : row.settings) {
            set.push_back(std::make_unique<testing::ScopedEnv>(name, value));
            shown += std::string(name) + "=" + value.value_or("(unset)") + " ";
        }
        EXPECT_EQ(system_temp_directory().value(), row.directory) << shown;
    }
}

TEST_F(TempDir, AFolderThatCannotBeNamedIsAnErrorAndNeverTheWorkingFolder) {
    const auto bad = testing::unnamable_temp_folder();
    if (!bad) GTEST_SKIP() << "POSIX names are bytes: every folder can be named";
    auto dir = system_temp_directory();
    ASSERT_FALSE(dir.ok()) << dir.value();
    EXPECT_TRUE(dir.error().description().ends_with(", path: " + bad->second)) << dir.error().description();
}

class OwnedDirectories : public ::testing::Test {
protected:
    std::string text(const fs::path& path) const {
        std::ifstream file(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }
    void write(const fs::path& path, const std::string& bytes) const {
        std::ofstream(path, std::ios::binary) << bytes;
    }

    const testing::TestFolder folder_{"golden_owned_"};
    const fs::path parent_ = folder_.path();
};

TEST_F(OwnedDirectories, AreRecordedBesideThemselvesAndSkipNamesAnotherRunHolds) {
    write(parent_ / ".tmpTaken1.owner", "1 1 -\n");
    int turn = 0;
    auto made = create_owned_directory(
        parent_.string(), [&] { return std::string(++turn == 1 ? ".tmpTaken1" : ".tmpFresh1"); }, 5);
    ASSERT_TRUE(made.ok()) << made.error().description();
    EXPECT_EQ(fs::path(made->path()).filename(), ".tmpFresh1");
    EXPECT_FALSE(fs::exists(parent_ / ".tmpTaken1"));
    EXPECT_EQ(text(parent_ / ".tmpTaken1.owner"), "1 1 -\n");
    // The record is beside the directory, which is empty.
    EXPECT_EQ(text(parent_ / ".tmpFresh1.owner"), own_process_mark() + " held\n");
    EXPECT_TRUE(fs::is_empty(parent_ / ".tmpFresh1"));
    made->forget();
    EXPECT_FALSE(fs::exists(parent_ / ".tmpFresh1.owner"));
    EXPECT_TRUE(fs::exists(parent_ / ".tmpFresh1"));
}

TEST_F(OwnedDirectories, AreRemovedByTheNextRunOnlyOnceTheirHoldIsGone) {
    const auto is_home = [](const std::string& name) { return name.starts_with(".tmp"); };
    auto live = create_owned_directory(parent_.string(), [] { return std::string(".tmpLive01"); }, 1);
    auto dropped = create_owned_directory(parent_.string(), [] { return std::string(".tmpDrop01"); }, 1);
    ASSERT_TRUE(live.ok() && dropped.ok());
    // Held by this very process: the sweep's own open of the record does
    // not share its hold.
    remove_abandoned_directories(parent_.string(), is_home);
    EXPECT_TRUE(fs::exists(parent_ / ".tmpLive01.owner") && fs::exists(parent_ / ".tmpDrop01.owner"));
    // Let go of without forgetting it, as a killed process's hold goes: the
    // record names this process, which still runs, and yet it is free.
    { const OwnedDirectory gone = std::move(dropped.value()); }
    remove_abandoned_directories(parent_.string(), is_home);
    EXPECT_FALSE(fs::exists(parent_ / ".tmpDrop01"));
    EXPECT_FALSE(fs::exists(parent_ / ".tmpDrop01.owner"));
    EXPECT_TRUE(fs::exists(parent_ / ".tmpLive01"));
    EXPECT_TRUE(fs::exists(parent_ / ".tmpLive01.owner"));
    live->forget();
}

TEST_F(OwnedDirectories, OnlyDirectoriesWhoseOwnerIsGoneAreRemoved) {
    const std::string own = own_process_mark();
    const std::string pid = own.substr(0, own.find(' '));
    const std::string scope = process_scope();
    // An id no process has: above Linux's highest, and not a multiple of
    // four as every Windows process id is.
    const std::string nobody = "4294967290";
    struct Case {
        const char* name;
        std::string record;
        bool held;  // by a run still going (this process)
        bool stays;
    };
    const Case cases[] = {
        // Records a run holds: its hold decides, not the process named.
        {".tmpHeld01", nobody + " 1 " + scope + " held\n", true, true},  // held: its run goes on
        {".tmpFree01", own + " held\n", false, false},                   // free: its run ended
        {".tmpFree02", nobody + " 1 elsewhere held\n", false, false},    // in a scope gone since
        // Records of older builds, which held none: the process decides.
        {".tmpMine01", own + "\n", false, true},                     // this process: still runs
        {".tmpReused", pid + " 1 " + scope + "\n", false, false},    // its id, another start
        {".tmpGone01", nobody + " 1 " + scope + "\n", false, false}, // no such process
        {".tmpOther1", nobody + " 1 elsewhere\n", false, true},      // ids of another scope
        {".tmpHalf01", "", false, true},                            // being written
        {".tmpJunk01", "held\n\x01\xff", false, true},              // garbage
        {".tmpHuge01", std::string(300, '7') + " 1 " + scope + " held\n", false, true},  // too long
        {"notahome01", nobody + " 1 " + scope + "\n", false, true},  // not named as a home
    };
    std::vector<RecordHold> holds;
    for (const Case& c : cases) {
        fs::create_directories(parent_ / c.name / "inside");
        const std::string record = (parent_ / (std::string(c.name) + ".owner")).string();
        if (!c.held) {
            write(record, c.record);
            continue;
        }
        auto made = create_held_record(record, c.record, c.record);
        ASSERT_TRUE(made.ok() && made.value()) << c.name;
        holds.push_back(std::move(*made.value()));
    }
    // A record that is a link to a free record goes neither itself nor
    // takes its directory: the sweep opens no link.
    fs::create_directories(parent_ / ".tmpLink01" / "inside");
    write(parent_ / "elsewhere.owner", nobody + " 1 " + scope + " held\n");
    std::error_code linked;
    fs::create_symlink(parent_ / "elsewhere.owner", parent_ / ".tmpLink01.owner", linked);

    remove_abandoned_directories(parent_.string(),
                                 [](const std::string& name) { return name.starts_with(".tmp"); });
    for (const Case& c : cases) {
        EXPECT_EQ(fs::exists(parent_ / c.name / "inside"), c.stays) << c.name;
        EXPECT_EQ(fs::exists(parent_ / (std::string(c.name) + ".owner")), c.stays) << c.name;
    }
    EXPECT_TRUE(fs::exists(parent_ / ".tmpLink01" / "inside"));
    EXPECT_TRUE(fs::exists(parent_ / "elsewhere.owner"));
    if (!linked) {
        EXPECT_TRUE(fs::is_symlink(parent_ / ".tmpLink01.owner"));
    }
}

}  // namespace
}  // namespace runner
