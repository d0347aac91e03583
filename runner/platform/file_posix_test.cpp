#include "runner/platform/file.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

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

}  // namespace
}  // namespace runner
