#include "runner/platform/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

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

class OwnedDirectories : public ::testing::Test {
protected:
    void SetUp() override {
        parent_ = fs::path(::testing::TempDir()) /
                  ("golden_owned_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(parent_);
        fs::create_directories(parent_);
    }
    void TearDown() override { fs::remove_all(parent_); }

    std::string text(const fs::path& path) const {
        std::ifstream file(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }
    void write(const fs::path& path, const std::string& bytes) const {
        std::ofstream(path, std::ios::binary) << bytes;
    }

    fs::path parent_;
};

TEST_F(OwnedDirectories, AreRecordedBesideThemselvesAndSkipNamesAnotherRunHolds) {
    write(parent_ / ".tmpTaken1.owner", "1 1 -\n");
    int turn = 0;
    auto made = create_owned_directory(
        parent_.string(), [&] { return std::string(++turn == 1 ? ".tmpTaken1" : ".tmpFresh1"); }, 5);
    ASSERT_TRUE(made.ok()) << made.error().description();
    EXPECT_EQ(fs::path(*made).filename(), ".tmpFresh1");
    EXPECT_FALSE(fs::exists(parent_ / ".tmpTaken1"));
    EXPECT_EQ(text(parent_ / ".tmpTaken1.owner"), "1 1 -\n");
    // The record is beside the directory, which is empty.
    EXPECT_EQ(text(parent_ / ".tmpFresh1.owner"), own_process_mark() + "\n");
    EXPECT_TRUE(fs::is_empty(parent_ / ".tmpFresh1"));
    forget_owner(*made);
    EXPECT_FALSE(fs::exists(parent_ / ".tmpFresh1.owner"));
    EXPECT_TRUE(fs::exists(parent_ / ".tmpFresh1"));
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
        bool stays;
    };
    const Case cases[] = {
        {".tmpMine01", own + "\n", true},                     // this process: still runs
        {".tmpReused", pid + " 1 " + scope + "\n", false},    // its id, another start
        {".tmpGone01", nobody + " 1 " + scope + "\n", false}, // no such process
        {".tmpOther1", nobody + " 1 elsewhere\n", true},      // ids of another scope
        {".tmpHalf01", "", true},                            // being written
        {"notahome01", nobody + " 1 " + scope + "\n", true},  // not named as a home
    };
    for (const Case& c : cases) {
        fs::create_directories(parent_ / c.name / "inside");
        write(parent_ / (std::string(c.name) + ".owner"), c.record);
    }
    remove_abandoned_directories(parent_.string(),
                                 [](const std::string& name) { return name.starts_with(".tmp"); });
    for (const Case& c : cases) {
        EXPECT_EQ(fs::exists(parent_ / c.name / "inside"), c.stays) << c.name;
        EXPECT_EQ(fs::exists(parent_ / (std::string(c.name) + ".owner")), c.stays) << c.name;
    }
}

}  // namespace
}  // namespace runner
