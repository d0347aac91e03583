#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "runner/platform/file.hpp"

namespace runner {
namespace {

namespace fs = std::filesystem;

std::string read_all(std::istream& in) { return {std::istreambuf_iterator<char>(in), {}}; }

// A reader that opened the golden file before it was replaced keeps reading
// the old content whole: the new content is a new file renamed into place,
// never the old one emptied and written again.
TEST(ReplaceFileAtomically, AReaderOfTheOldFileSeesItWhole) {
    const fs::path dir = fs::path(::testing::TempDir()) / "replace_file_reader";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path path = dir / "list_empty.stdout";
    const std::string old_content(100000, 'o');
    std::ofstream(path, std::ios::binary) << old_content;

    std::ifstream reader(path, std::ios::binary);
    ASSERT_TRUE(replace_file_atomically(path.string(), "new\n").ok());
    EXPECT_EQ(read_all(reader), old_content);
    std::ifstream after(path, std::ios::binary);
    EXPECT_EQ(read_all(after), "new\n");
    fs::remove_all(dir);
}

}  // namespace
}  // namespace runner
