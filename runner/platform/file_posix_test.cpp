#include "runner/platform/file.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "runner/platform/thread.hpp"

namespace runner {
namespace {

// A file of its own in the system temporary folder, removed at the end.
class ScratchFile {
public:
    explicit ScratchFile(const std::string& bytes) {
        std::string pattern = "/tmp/file_test_XXXXXX";
        const int fd = ::mkstemp(pattern.data());
        EXPECT_GE(fd, 0);
        ::close(fd);
        path_ = pattern;
        std::ofstream(path_, std::ios::binary) << bytes;
    }
    ~ScratchFile() { ::unlink(path_.c_str()); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Bytes of every value, more of them than one read takes.
std::string sample_bytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

TEST(ReadWholeFile, ReadsEveryByteOfEmptyAndLargeFiles) {
    for (const std::size_t size : {std::size_t{0}, std::size_t{65536}, std::size_t{300001}}) {
        const std::string bytes = sample_bytes(size);
        const ScratchFile file(bytes);
        auto read = read_whole_file(file.path());
        ASSERT_TRUE(read.ok()) << read.error().description();
        EXPECT_EQ(read.value(), bytes) << size;
    }
}

TEST(ReadWholeFile, AMissingFileIsAnErrorWithTheSystemsMessage) {
    auto read = read_whole_file("/nonexistent/golden/file");
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().description(), "No such file or directory (os error 2)");
}

// A golden file that is a FIFO, a link to a device or a folder must fail
// at once: a FIFO without a writer would block the open for ever, and
// /dev/zero would be read until memory runs out.
TEST(ReadWholeFile, RefusesAnythingButARegularFileWithoutWaiting) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(::testing::TempDir()) / "file_read_not_regular";
    fs::remove_all(dir);
    fs::create_directories(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / "zero");
    fs::create_symlink("/dev/null", dir / "null");

    const std::pair<const char*, std::string> cases[] = {
        {"fifo", "the file is a FIFO, not a regular file"},
        {"zero", "the file is a character device, not a regular file"},
        {"null", "the file is a character device, not a regular file"},
        {"folder", "Is a directory (os error 21)"},
    };
    for (const auto& [name, reason] : cases) {
        const std::string path = (dir / name).string();
        // On a thread of its own that the test need not wait for: a read
        // that never returns fails the test instead of hanging it.
        auto result = std::make_shared<std::promise<Expected<std::string>>>();
        auto reading = result->get_future();
        std::thread([result, path] { result->set_value(read_whole_file(path)); }).detach();
        if (reading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // Lets a read stuck in the open of the FIFO go.
            const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0) ::close(writer);
            ADD_FAILURE() << name << ": the read did not return";
            continue;
        }
        const auto read = reading.get();
        ASSERT_FALSE(read.ok()) << name;
        EXPECT_EQ(read.error().description(), reason) << name;
    }
    fs::remove_all(dir);
}

// Cases read golden files on worker threads whose stack may be as small as
// the system allows (TEST_MIN_STACK); the read must not need more.
TEST(ReadWholeFile, WorksOnTheSmallestStackAThreadCanHave) {
    const std::string bytes = sample_bytes(200000);
    const ScratchFile file(bytes);
    bool same = false;
    auto thread = Thread::spawn(
        [&] {
            auto read = read_whole_file(file.path());
            same = read.ok() && read.value() == bytes;
        },
        {std::nullopt, 1});
    ASSERT_TRUE(thread.ok()) << thread.error().description();
    thread->join();
    EXPECT_TRUE(same);
}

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

// A home whose tool made links: to a file and a folder outside, to a folder
// inside, and one that points nowhere. None is followed, whether on the way
// or at the end, and the home itself is not followed either.
TEST(FileBelow, NeverFollowsALinkOnTheWayOrAtTheEnd) {
    const fs::path dir = fs::path(::testing::TempDir()) / "file_below_links";
    fs::remove_all(dir);
    const fs::path home = dir / "home";
    fs::create_directories(home / "inside");
    fs::create_directories(dir / "outside");
    std::ofstream(dir / "outside" / "secret", std::ios::binary) << "secret\n";
    std::ofstream(home / "inside" / "file", std::ios::binary) << "inside\n";
    fs::create_symlink(dir / "outside" / "secret", home / "to_file");
    fs::create_symlink(dir / "outside", home / "to_folder");
    fs::create_symlink("inside", home / "to_inside");
    fs::create_symlink("../outside/secret", home / "inside" / "up");
    fs::create_symlink(dir / "nowhere", home / "dangling");
    fs::create_symlink(home, dir / "home_link");
    ASSERT_EQ(::mkfifo((home / "fifo").c_str(), 0600), 0);

    const std::pair<const char*, const char*> links[] = {
        {"to_file", "to_file"},          {"to_folder", "to_folder"},
        {"to_folder/secret", "to_folder"}, {"to_inside/file", "to_inside"},
        {"inside/up", "inside/up"},      {"dangling", "dangling"},
        {"dangling/x", "dangling"},
    };
    for (const auto& [relative, parts] : links) {
        auto found = find_below(home.string(), relative);
        ASSERT_TRUE(found.ok()) << relative << ": " << found.error().description();
        EXPECT_EQ(found->kind, EntryKind::link) << relative;
        EXPECT_EQ(found->parts, parts) << relative;
        auto read = read_file_below(home.string(), relative, 1 << 20);
        ASSERT_FALSE(read.ok()) << relative << " was read: " << read.value();
        EXPECT_EQ(read.error().description(), std::string(parts) + " is a symbolic link, which is not followed");
    }

    auto fifo = find_below(home.string(), "fifo");
    ASSERT_TRUE(fifo.ok());
    EXPECT_EQ(fifo->kind, EntryKind::other);
    // Refused at once, without waiting for a writer.
    auto fifo_read = read_file_below(home.string(), "fifo", 100);
    ASSERT_FALSE(fifo_read.ok());
    EXPECT_EQ(fifo_read.error().description(), "the file is a FIFO, not a regular file");

    for (const fs::path& base : {dir / "home_link", dir / "home_link" / ""}) {
        auto through_link = find_below(base.string(), "inside/file");
        ASSERT_FALSE(through_link.ok()) << base;
        EXPECT_EQ(through_link.error().description(),
                  "the folder " + base.string() + " is a symbolic link, which is not followed");
    }
    auto inside = read_file_below(home.string(), "inside/file", 100);
    ASSERT_TRUE(inside.ok()) << inside.error().description();
    EXPECT_EQ(*inside, "inside\n");
    fs::remove_all(dir);
}

// A case file whose name was given to a link between the listing and the
// read, to /dev/zero for example, is refused and never read through.
TEST(ReadFileNotFollowed, RefusesALinkAtTheEndAndReadsAFileWithinItsLimit) {
    const fs::path dir = fs::path(::testing::TempDir()) / "file_not_followed";
    fs::remove_all(dir);
    fs::create_directories(dir / "folder");
    std::ofstream(dir / "file", std::ios::binary) << "0123456789";
    fs::create_symlink("/dev/zero", dir / "zero");
    fs::create_symlink(dir / "file", dir / "link");
    for (const char* name : {"zero", "link"}) {
        auto read = read_file_not_followed((dir / name).string(), 1 << 20);
        ASSERT_FALSE(read.ok()) << name;
        EXPECT_EQ(read.error().description(), "the file is a symbolic link, which is not followed");
    }
    // A link on the way is the user's own choice of folder, and followed.
    fs::create_symlink(dir, dir / "folder" / "up");
    auto read = read_file_not_followed((dir / "folder" / "up" / "file").string(), 10);
    ASSERT_TRUE(read.ok()) << read.error().description();
    EXPECT_EQ(*read, "0123456789");
    EXPECT_EQ(read_file_not_followed((dir / "file").string(), 9).error().description(),
              "the file is larger than 9 bytes");
    fs::remove_all(dir);
}

}  // namespace
}  // namespace runner
