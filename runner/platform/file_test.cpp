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

}  // namespace
}  // namespace runner
