/*
 * Checks standard stream writing and terminal detection against real Windows handles. Each case
 * puts a pipe, file, device or null handle in place of the process's own standard handle through
 * StdHandleSwap, calls the function, and gets the old handle back when the swap leaves its scope.
 * This works because the code under test asks the system for the standard handle at every call.
 */
#include "runner/platform/stdio.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace runner {
namespace {

struct HandleCloser {
    void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// Points one standard handle of this process elsewhere for a scope.
class StdHandleSwap {
public:
    // The old handle is saved by the member initialiser, before the body replaces it. The
    // replacement stays owned by the caller and must stay open for as long as the swap lives.
    StdHandleSwap(DWORD which, HANDLE replacement) : which_(which), saved_(::GetStdHandle(which)) {
        ::SetStdHandle(which, replacement);
    }
    ~StdHandleSwap() { ::SetStdHandle(which_, saved_); }
    StdHandleSwap(const StdHandleSwap&) = delete;
    StdHandleSwap& operator=(const StdHandleSwap&) = delete;

private:
    DWORD which_;
    HANDLE saved_;
};

struct Pipe {
    Handle read;
    Handle write;
};

Pipe make_pipe() {
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function must
    // return one.
    EXPECT_TRUE(::CreatePipe(&read, &write, nullptr, 0));
    return {Handle(read), Handle(write)};
}

// Reads until ReadFile fails or gives nothing, which on a pipe happens once its write end is
// closed. With that end still open, the call would block.
std::string read_to_end(HANDLE handle) {
    std::string bytes;
    char buffer[256];
    DWORD got = 0;
    while (::ReadFile(handle, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
    return bytes;
}

TEST(WriteStd, PutsTheBytesUnchangedOnTheChosenStream) {
    // A bare \n, a \r\n and a two-byte UTF-8 character: text mode or a code page conversion would
    // change at least one of them.
    const std::string bytes = "line\nwindows line\r\ncaf\xc3\xa9\n";
    for (const auto& [stream, which] : {std::pair{StdStream::Out, STD_OUTPUT_HANDLE},
                                        std::pair{StdStream::Err, STD_ERROR_HANDLE}}) {
        Pipe pipe = make_pipe();
        {
            StdHandleSwap swap(which, pipe.write.get());
            ASSERT_TRUE(write_std(stream, bytes).ok());
        }
        // The swap only borrowed this handle, so it is closed here; otherwise read_to_end would
        // wait for more.
        pipe.write.reset();
        EXPECT_EQ(read_to_end(pipe.read.get()), bytes);
    }
}

TEST(WriteStd, AClosedStreamIsAFailedWrite) {
    Pipe pipe = make_pipe();
    pipe.read.reset();
    {
        StdHandleSwap swap(STD_OUTPUT_HANDLE, pipe.write.get());
        const Status status = write_std(StdStream::Out, "nobody reads this\n");
        ASSERT_FALSE(status.ok());
        // 232 is ERROR_NO_DATA. Only the ending is compared, since the words before it come from
        // the system and vary with its language.
        EXPECT_TRUE(status.error().description().ends_with(" (os error 232)"))
            << status.error().description();
    }
    // Started without the stream at all.
    StdHandleSwap swap(STD_ERROR_HANDLE, nullptr);
    // With a null handle write_std makes no write call and answers ERROR_INVALID_HANDLE, which is
    // 6.
    const Status status = write_std(StdStream::Err, "x");
    ASSERT_FALSE(status.ok());
    EXPECT_TRUE(status.error().description().ends_with(" (os error 6)")) << status.error().description();
}

// A named pipe and a client end that writes into it, as a terminal program
// of MSYS2 or Cygwin hands the program its standard output.
Pipe make_named_pipe(const std::wstring& name) {
    const std::wstring path = L"\\\\.\\pipe\\" + name;
    Handle server(::CreateNamedPipeW(path.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                     4096, 4096, 0, nullptr));
    EXPECT_NE(server.get(), INVALID_HANDLE_VALUE);
    // The server end must exist before this open, and it only receives, so the client asks for
    // write access alone.
    Handle client(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_NE(client.get(), INVALID_HANDLE_VALUE);
    return {std::move(server), std::move(client)};
}

TEST(StdoutIsTerminal, AnswersForFilesPipesAndPseudoTerminals) {
    // The process id keeps file and pipe names apart when several test runs overlap.
    const std::wstring id = std::to_wstring(::GetCurrentProcessId());

    wchar_t temp[MAX_PATH + 1];
    ASSERT_GT(::GetTempPathW(MAX_PATH + 1, temp), 0u);
    const std::wstring file_path = std::wstring(temp) + L"stdio_win32_test_" + id + L".txt";
    Handle file(::CreateFileW(file_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    ASSERT_NE(file.get(), INVALID_HANDLE_VALUE);
    // The null device is a character device, but no terminal.
    Handle null_device(::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, 0, nullptr));
    ASSERT_NE(null_device.get(), INVALID_HANDLE_VALUE);
    const Pipe anonymous = make_pipe();
    const Pipe msys_pty = make_named_pipe(L"msys-" + id + L"0abc-pty0-to-master");
    const Pipe cygwin_pty = make_named_pipe(L"cygwin-" + id + L"0abc-pty3-from-master");
    // This name has the right middle and ending but the wrong prefix; the next has the right
    // prefix but no -pty part.
    const Pipe other_named = make_named_pipe(L"golden-" + id + L"-pty0-to-master");
    const Pipe msys_not_pty = make_named_pipe(L"msys-" + id + L"0abc-cygsig");

    const struct {
        const char* what;
        HANDLE handle;
        bool terminal;
    } cases[] = {
        {"file", file.get(), false},
        {"null device", null_device.get(), false},
        {"anonymous pipe", anonymous.write.get(), false},
        {"MSYS2 pseudo terminal", msys_pty.write.get(), true},
        {"Cygwin pseudo terminal", cygwin_pty.write.get(), true},
        {"other named pipe", other_named.write.get(), false},
        {"MSYS2 pipe that is no terminal", msys_not_pty.write.get(), false},
        {"no handle", nullptr, false},
    };
    for (const auto& [what, handle, terminal] : cases) {
        StdHandleSwap swap(STD_OUTPUT_HANDLE, handle);
        EXPECT_EQ(stdout_is_terminal(), terminal) << what;
    }
}

}  // namespace
}  // namespace runner
