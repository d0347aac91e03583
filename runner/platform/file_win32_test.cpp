/*
 * Builds a home folder with symbolic links that lead out of it and checks that lookups and reads
 * stop at the first link. The one test skips itself where links cannot be made or do not show as
 * reparse points, then passes each relative path to find_below and read_file_below, and last a
 * full path to read_file_not_followed.
 */
#include "runner/platform/file.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "runner/platform/testing/test_folder.hpp"

namespace runner {
namespace {

namespace fs = std::filesystem;

std::string utf8(const fs::path& path) {
    // On Windows path::string() would convert to the ANSI code page and could lose characters; the
    // UTF-8 units are copied unchanged instead.
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// A symbolic link to a file and one to a folder outside the home, as a tool
// may make: reparse points, never followed by the walk below the home.
TEST(FileBelow, NeverFollowsAReparsePointOnTheWayOrAtTheEnd) {
    const testing::TestFolder dir("golden_below_links_");
    const fs::path home = dir.path() / "home";
    fs::create_directories(home);
    fs::create_directories(dir.path() / "outside");
    std::ofstream(dir.path() / "outside" / "secret", std::ios::binary) << "secret\n";
    const fs::path file_link = home / "to_file";
    const fs::path folder_link = home / "to_folder";
    constexpr DWORD unprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
    // Windows fixes at creation whether a link is a file or a folder link, so only the second call
    // passes the directory flag.
    if (!::CreateSymbolicLinkW(file_link.c_str(), (dir.path() / "outside" / "secret").c_str(), unprivileged) ||
        !::CreateSymbolicLinkW(folder_link.c_str(), (dir.path() / "outside").c_str(),
                               SYMBOLIC_LINK_FLAG_DIRECTORY | unprivileged))
        GTEST_SKIP() << "this system makes no symbolic links for this user (error " << ::GetLastError() << ")";
    // This call reports on the link itself, not on its target.
    const DWORD attributes = ::GetFileAttributesW(file_link.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        GTEST_SKIP() << "this system does not show the links it makes as reparse points (attributes "
                     << attributes << ", error " << ::GetLastError() << ")";

    // Pairs a path with the parts expected back: to_folder/secret gives to_folder alone, as the
    // walk ends before the file behind the link.
    const std::pair<const char*, const char*> links[] = {
        {"to_file", "to_file"}, {"to_folder", "to_folder"}, {"to_folder/secret", "to_folder"}};
    for (const auto& [relative, parts] : links) {
        auto found = find_below(utf8(home), relative);
        ASSERT_TRUE(found.ok()) << relative << ": " << found.error().description();
        EXPECT_EQ(found->kind, EntryKind::link) << relative;
        EXPECT_EQ(found->parts, parts) << relative;
        auto read = read_file_below(utf8(home), relative, 1 << 20);
        ASSERT_FALSE(read.ok()) << relative << " was read: " << read.value();
        EXPECT_EQ(read.error().description(), std::string(parts) + " is a symbolic link, which is not followed");
    }
    auto linked_file = read_file_not_followed(utf8(file_link), 1 << 20);
    ASSERT_FALSE(linked_file.ok());
    EXPECT_EQ(linked_file.error().description(), "the file is a symbolic link, which is not followed");
}

}  // namespace
}  // namespace runner
