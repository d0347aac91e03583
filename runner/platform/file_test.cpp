#include "runner/platform/file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "runner/platform/testing/test_folder.hpp"

namespace runner {
namespace {

namespace fs = std::filesystem;

// The path as the UTF-8 text OutputFile takes.
std::string utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(OutputFile, WritesEveryByteUnchangedAndReplacesOldContent) {
    const testing::TestFolder dir("golden_file_");
    const fs::path path = dir.path() / "run.log";
    {
        std::ofstream(path, std::ios::binary) << "old content that is longer than the new";
    }
    auto created = OutputFile::create(utf8(path));
    ASSERT_TRUE(created.ok()) << created.error().description();
    // Line ends, NUL and non-ASCII bytes reach the file as they are: no
    // text-mode translation on any platform.
    const std::string first("line\nwindows line\r\n\0nul", 24);
    const std::string second = "caf\xc3\xa9 \xff\n";
    ASSERT_TRUE(created->write(first).ok());
    // A moved file keeps writing to the same handle; the moved-from one
    // closes nothing when it goes.
    OutputFile moved = std::move(*created);
    ASSERT_TRUE(moved.write(second).ok());
    ASSERT_TRUE(moved.write("").ok());
    // Unbuffered: the bytes are in the file before it is closed.
    EXPECT_EQ(read_bytes(path), first + second);
}

TEST(OutputFile, TakesANonAsciiUtf8Path) {
    const testing::TestFolder dir("golden_file_");
    const fs::path path = dir.path() / fs::path(u8"r\u00e9sum\u00e9 \U0001F600.log");
    auto created = OutputFile::create(utf8(path));
    ASSERT_TRUE(created.ok()) << created.error().description();
    ASSERT_TRUE(created->write("x").ok());
    EXPECT_EQ(read_bytes(path), "x");
}

TEST(OutputFile, AnswersTheSystemErrorWhenTheFolderIsMissing) {
    const testing::TestFolder dir("golden_file_");
    const auto created = OutputFile::create(utf8(dir.path() / "missing" / "run.log"));
    ASSERT_FALSE(created.ok());
    const std::string& text = created.error().description();
    EXPECT_NE(text.find(" (os error "), std::string::npos) << text;
    EXPECT_EQ(text.back(), ')') << text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

TEST(ReadWholeFile, GivesEveryByteOrTheSystemError) {
    const testing::TestFolder dir("golden_file_");
    const fs::path path = dir.path() / fs::path(u8"read_whole_file_\u00e9");
    std::string bytes("line\r\nnul\0\xff", 11);
    bytes += std::string(200000, 'z');
    std::ofstream(path, std::ios::binary) << bytes;

    auto read = read_whole_file(utf8(path));
    ASSERT_TRUE(read.ok()) << read.error().description();
    EXPECT_EQ(*read, bytes);

    // A limit takes files up to it whole and refuses a byte more, across
    // the reads' chunk boundaries too.
    for (const std::size_t limit : {bytes.size(), bytes.size() + 1, bytes.size() + 65536}) {
        auto within = read_whole_file(utf8(path), limit);
        ASSERT_TRUE(within.ok()) << limit;
        EXPECT_EQ(*within, bytes) << limit;
    }
    for (const std::size_t limit : {std::size_t{0}, std::size_t{65535}, bytes.size() - 1}) {
        auto beyond = read_whole_file(utf8(path), limit);
        ASSERT_FALSE(beyond.ok()) << limit;
        EXPECT_EQ(beyond.error().description(),
                  "the file is larger than " + std::to_string(limit) + " bytes");
    }
    fs::remove(path);

    // ENOENT, or ERROR_FILE_NOT_FOUND on Windows: both are 2.
    auto missing = read_whole_file(utf8(path));
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.error().description().ends_with(" (os error 2)")) << missing.error().description();
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(utf8(entry.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

// Both whole-file writes, the plain and the atomic one, behave alike as far
// as the file's content and their errors go.
TEST(WholeFileWrites, CreateOrReplaceTheContentAndNameThePathInErrors) {
    for (const auto write : {&write_whole_file, &replace_file_atomically}) {
        const testing::TestFolder dir("golden_file_");
        const fs::path path = dir.path() / fs::path(u8"g\u00e9.stdout");
        const std::string bytes("a\r\n\0\xff", 5);
        ASSERT_TRUE(write(utf8(path), bytes).ok());
        EXPECT_EQ(read_bytes(path), bytes);
        std::ofstream(path, std::ios::binary) << "older and longer content";
        ASSERT_TRUE(write(utf8(path), "new").ok());
        EXPECT_EQ(read_bytes(path), "new");
        ASSERT_TRUE(write(utf8(path), "").ok());
        EXPECT_EQ(read_bytes(path), "");
        // Nothing else is left in the folder.
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{utf8(path.filename())});

        const fs::path missing = dir.path() / "missing" / "x";
        const Status failed = write(utf8(missing), "x");
        ASSERT_FALSE(failed.ok());
        // The kind first, the path last; the path of a temporary file beside
        // the one asked for when that is where the write failed.
        const std::string& text = failed.error().description();
        EXPECT_TRUE(text.starts_with("NotFound: ")) << text;
        EXPECT_NE(text.find(" (os error "), std::string::npos) << text;
        EXPECT_TRUE(text.find(", path: " + utf8(dir.path() / "missing")) != std::string::npos) << text;
    }
}

TEST(WholeFileWrites, AFailedReplacementLeavesWhatWasThere) {
    const testing::TestFolder dir("golden_file_");
    // A folder cannot be replaced by a file: the rename fails at the end,
    // after the new content was written.
    const fs::path folder = dir.path() / "golden";
    fs::create_directories(folder / "inside");
    const Status failed = replace_file_atomically(utf8(folder), "new");
    ASSERT_FALSE(failed.ok());
    EXPECT_TRUE(failed.error().description().ends_with(", path: " + utf8(folder)))
        << failed.error().description();
    EXPECT_TRUE(fs::is_directory(folder / "inside"));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"golden"});
}

// A folder of files below another, as a tool leaves its home.
class Below : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(home() / "a" / "b");
        std::ofstream(home() / "a" / "b" / "file", std::ios::binary) << "content\n";
        std::ofstream(home() / "top", std::ios::binary) << "";
    }
    fs::path home() const { return dir_.path() / "home"; }
    std::string home_text() const { return utf8(home()); }

    testing::TestFolder dir_{"golden_below_"};
};

TEST_F(Below, FindsEachKindOfEntryAndHowFarAMissingOneGoes) {
    const struct {
        const char* relative;
        EntryKind kind;
        const char* parts;
    } cases[] = {
        {"a/b/file", EntryKind::regular, "a/b/file"},
        {"top", EntryKind::regular, "top"},
        {"a", EntryKind::folder, "a"},
        {"a/b", EntryKind::folder, "a/b"},
        {"a/b/none", EntryKind::missing, "a/b/none"},
        {"none/b/file", EntryKind::missing, "none"},
        {"a/none/file", EntryKind::missing, "a/none"},
        // A file on the way holds nothing below it.
        {"top/file", EntryKind::missing, "top"},
        {"a/b/file/x", EntryKind::missing, "a/b/file"},
    };
    for (const auto& c : cases) {
        auto found = find_below(home_text(), c.relative);
        ASSERT_TRUE(found.ok()) << c.relative << ": " << found.error().description();
        EXPECT_EQ(found->kind, c.kind) << c.relative;
        EXPECT_EQ(found->parts, c.parts) << c.relative;
    }
}

TEST_F(Below, ReadsARegularFileWithinItsLimitOnly) {
    auto read = read_file_below(home_text(), "a/b/file", 8);
    ASSERT_TRUE(read.ok()) << read.error().description();
    EXPECT_EQ(*read, "content\n");
    auto empty = read_file_below(home_text(), "top", 0);
    ASSERT_TRUE(empty.ok()) << empty.error().description();
    EXPECT_EQ(*empty, "");
    const std::pair<const char*, std::size_t> refused[] = {{"a/b/file", 7}, {"a/b/none", 100}, {"a/b", 100}};
    for (const auto& [relative, limit] : refused) {
        auto failed = read_file_below(home_text(), relative, limit);
        EXPECT_FALSE(failed.ok()) << relative;
    }
    EXPECT_EQ(read_file_below(home_text(), "a/b/file", 7).error().description(),
              "the file is larger than 7 bytes");
}

// The walk takes no path that could name anything outside the folder,
// whatever the caller checked before.
TEST_F(Below, RefusesEveryPathThatCouldLeaveTheFolder) {
    const std::string refused[] = {
        "", "/", "/etc/passwd", "..", "../home/top", "a/../../top", "a/..", ".", "./top", "a//b",
        "a/", "a\\..\\..\\top", "C:top", "top:stream", std::string("a\0/b", 4),
    };
    for (const std::string& relative : refused) {
        auto found = find_below(home_text(), relative);
        ASSERT_FALSE(found.ok()) << relative;
        EXPECT_TRUE(found.error().description().find("is not a path below the folder") != std::string::npos)
            << found.error().description();
        EXPECT_FALSE(read_file_below(home_text(), relative, 100).ok()) << relative;
    }
    EXPECT_EQ(find_below(home_text(), "a/../../x").error().description(),
              "the path \"a/../../x\" is not a path below the folder: it has an empty, \".\" or \"..\" part");
}

}  // namespace
}  // namespace runner
