/*
 * Checks which standard stream the --logfile warning reaches, by real writes to the process's own
 * descriptors. For each row of arguments both streams are diverted into temporary files, the
 * options are parsed, and the recorded texts are compared once the streams are back in place.
 */
#include "runner/driver.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "runner/platform/testing/environment.hpp"

namespace runner {
namespace {

// Sends one standard stream into a file of its own until text() or the end
// of the scope puts it back.
class RecordedStream {
public:
    // The duplicate is taken before the stream is replaced, as it is the only way back to the
    // original.
    explicit RecordedStream(int fd) : fd_(fd), saved_(::dup(fd)) {
        char path[] = "/tmp/driver_test_XXXXXX";
        // mkstemp writes the final name into the array, so it cannot be a literal. The name is
        // then unlinked, and the open descriptor alone keeps the file.
        file_ = ::mkstemp(path);
        EXPECT_GE(file_, 0);
        ::unlink(path);
        ::dup2(file_, fd_);
    }
    // A copy would close the same descriptors a second time.
    RecordedStream(const RecordedStream&) = delete;
    RecordedStream& operator=(const RecordedStream&) = delete;
    ~RecordedStream() {
        // Needs saved_ still open, so it comes before the closes.
        restore();
        ::close(file_);
        ::close(saved_);
    }

    std::string text() {
        restore();
        std::string bytes;
        char buffer[256];
        ssize_t n;
        off_t at = 0;
        // Reads from explicit offsets, because the file position is shared with the diverted
        // stream and stands after its last write.
        while ((n = ::pread(file_, buffer, sizeof buffer, at)) > 0) {
            bytes.append(buffer, static_cast<std::size_t>(n));
            at += n;
        }
        return bytes;
    }

private:
    void restore() {
        // text() and the destructor both come here; the second call does nothing.
        if (restored_) return;
        ::dup2(saved_, fd_);
        restored_ = true;
    }

    int fd_;
    int saved_;
    int file_ = -1;
    bool restored_ = false;
};

TEST(ParseRunOptions, TheLogfileWarningStaysOffTheDocumentFormats) {
    // A JSON or JUnit report is read by programs: a line of advice before
    // it on standard output would break the document.
    const testing::ScopedEnv unstable("ALLOW_UNSTABLE", "1");
    const std::string warning = "warning: `--logfile` is deprecated\n";
    const struct {
        std::vector<std::string> arguments;
        std::string out;
        std::string err;
    } rows[] = {
        {{"prog", "--logfile", "run.log"}, warning, ""},
        {{"prog", "-q", "--logfile=run.log"}, warning, ""},
        {{"prog", "-Zunstable-options", "--format", "json", "--logfile", "run.log"}, "", warning},
        {{"prog", "-Zunstable-options", "--format=junit", "--logfile", "run.log"}, "", warning},
        {{"prog", "-Zunstable-options", "--format", "json"}, "", ""},
    };
    for (const auto& row : rows) {
        std::string command_line;
        for (const std::string& argument : row.arguments) command_line += argument + " ";
        SCOPED_TRACE(command_line);
        RecordedStream out(STDOUT_FILENO);
        RecordedStream err(STDERR_FILENO);
        const ParseOutcome parsed = parse_run_options(row.arguments);
        // Both streams are put back before the first assertion, so failure messages reach the real
        // output.
        const std::string out_text = out.text();
        const std::string err_text = err.text();
        ASSERT_TRUE(std::holds_alternative<RunOptions>(parsed));
        EXPECT_EQ(out_text, row.out);
        EXPECT_EQ(err_text, row.err);
    }
}

}  // namespace
}  // namespace runner
