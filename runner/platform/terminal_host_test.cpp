/*
 * Runs read_file_prefix on real files: what pattern generates must come back cut at the limit, and
 * a folder or a missing path must give an error.
 */
#include "runner/platform/terminal_host.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "runner/platform/testing/test_folder.hpp"

namespace runner::terminal_host {
namespace {

// Repeats a to z, so byte 26 is 'a' again; a chunk stored at the wrong offset shows unless it is
// off by a multiple of 26.
std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 26);
    return bytes;
}

TEST(ReadFilePrefix, ReadsTheWholeFileOrItsPrefixUpToTheLimit) {
    const testing::TestFolder folder("prefix");
    struct Row {
        std::size_t size;
        std::size_t limit;
    };
    // Empty, short, exactly the limit, over the limit, and a file larger
    // than the reader's first buffer.
    for (const Row row : {Row{0, 4096}, Row{10, 4096}, Row{4096, 4096}, Row{5000, 4096},
                          Row{200000, 300000}, Row{200000, 70000}}) {
        SCOPED_TRACE("size " + std::to_string(row.size) + ", limit " + std::to_string(row.limit));
        const std::string path = (folder.path() / "file").string();
        const std::string content = pattern(row.size);
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before it is read back.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
        const auto read = read_file_prefix(path, row.limit);
        ASSERT_TRUE(read.ok());
        // substr stops at the end of the content, so 10 bytes under a limit of 4096 expect all 10.
        EXPECT_EQ(read.value(), content.substr(0, row.limit));
    }
}

TEST(ReadFilePrefix, RefusesWhatIsNotARegularFile) {
    const testing::TestFolder folder("prefix");
    EXPECT_FALSE(read_file_prefix(folder.path().string(), 100).ok());
    EXPECT_FALSE(read_file_prefix((folder.path() / "missing").string(), 100).ok());
}

}  // namespace
}  // namespace runner::terminal_host
