#include "runner/platform/file_read.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace runner {
namespace {

namespace fs = std::filesystem;

std::string utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

TEST(ReadWholeFile, GivesEveryByteOrTheSystemError) {
    const std::string suffix = std::to_string(std::random_device()());
    const fs::path path = fs::temp_directory_path() /
                          (u8"read_whole_file_\u00e9_" + std::u8string(suffix.begin(), suffix.end()));
    std::string bytes("line\r\nnul\0\xff", 11);
    bytes += std::string(200000, 'z');
    std::ofstream(path, std::ios::binary) << bytes;

    auto read = read_whole_file(utf8(path));
    fs::remove(path);
    ASSERT_TRUE(read.ok()) << read.error().description();
    EXPECT_EQ(*read, bytes);

    // ENOENT, or ERROR_FILE_NOT_FOUND on Windows: both are 2.
    auto missing = read_whole_file(utf8(path));
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.error().description().ends_with(" (os error 2)")) << missing.error().description();
}

}  // namespace
}  // namespace runner
