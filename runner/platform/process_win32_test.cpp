#include "runner/platform/process.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "runner/platform/support_win32.hpp"
#include "runner/platform/testing/environment.hpp"
#include "runner/platform/testing/process_command.hpp"
#include "runner/platform/thread.hpp"

namespace runner {
namespace {

// tests/platform/process_child_win32.cpp, built beside this program.
std::string child_path() {
    wchar_t self[MAX_PATH * 2];
    const std::wstring path(self, ::GetModuleFileNameW(nullptr, self, MAX_PATH * 2));
    return win32::to_utf8(path.substr(0, path.find_last_of(L"\\/") + 1) + L"process_child.exe").value();
}

using testing::command;

ProcessResult run_child(std::vector<std::string> arguments,
                        std::vector<std::pair<std::string, std::string>> environment = {}) {
    auto result = run_process(command(child_path(), false, std::move(arguments), std::move(environment)));
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().description());
    return result.ok() ? std::move(*result) : ProcessResult{};
}

TEST(RunProcess, CollectsExitCodeAndBothStreams) {
    const ProcessResult streams = run_child({"streams", "out\r\n", "err\n"});
    EXPECT_EQ(streams.exit_code, 0);
    EXPECT_EQ(streams.standard_output, "out\r\n");
    EXPECT_EQ(streams.standard_error, "err\n");

    // Windows knows no death by signal: every end has a code. One that was
    // an NTSTATUS, such as an access violation, reads as a negative number.
    const std::pair<const char*, int> codes[] = {
        {"3", 3}, {"255", 255}, {"256", 256}, {"3221225477", -1073741819}};
    for (const auto& [code, expected] : codes) EXPECT_EQ(run_child({"exit", code}).exit_code, expected);
}

TEST(RunProcess, ArgumentsArriveAsTheyWere) {
    const std::vector<std::string> arguments = {
        "plain", "", "two words", "tab\there", "\"quoted\"", "a\\b", "trailing\\", "\\\\\"",
        "both \\\" kinds\\\\", "new\nline", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "'single'|&<>^%"};
    std::vector<std::string> command = {"args"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::string expected;
    for (const std::string& argument : arguments) expected += argument + '\0';
    EXPECT_EQ(run_child(command).standard_output, expected);
}

TEST(RunProcess, StandardInputIsAtItsEnd) {
    // The child would wait forever on an input that is never closed.
    EXPECT_EQ(run_child({"stdin"}).standard_output, "read 0\n");
}

TEST(RunProcess, StandardInputGetsTheCommandsBytesAndThenItsEnd) {
    // Beyond a pipe buffer, so that the writer must wait for the reader;
    // and a child that reads nothing must neither block nor fail the start.
    const std::pair<std::vector<std::string>, std::string> table[] = {
        {{"stdin"}, "read 1048576\n"}, {{"streams", "ignored", ""}, "ignored"}};
    for (const auto& [arguments, expected] : table) {
        ProcessCommand start = command(child_path(), false, arguments);
        start.standard_input = std::string(1 << 20, 'x');
        auto result = run_process(start);
        ASSERT_TRUE(result.ok()) << arguments[0];
        EXPECT_EQ(result->standard_output, expected) << arguments[0];
    }
}

TEST(RunProcess, MegabytesOnBothStreamsDoNotBlock) {
    // Far beyond any pipe buffer, written to one stream and then the other:
    // a reader that waited for the first stream's end would deadlock.
    const ProcessResult result = run_child({"bulk", "4000000"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.standard_output.size(), 4000000u);
    EXPECT_EQ(result.standard_error.size(), 4000010u);
}

TEST(RunProcess, AddedVariablesReplaceInheritedOnesWhateverTheirCase) {
    testing::ScopedEnv kept("GOLDEN_PROCESS_KEPT", "kept");
    testing::ScopedEnv replaced("GOLDEN_PROCESS_REPLACED", "old");
    const ProcessResult result =
        run_child({"env", "GOLDEN_PROCESS_KEPT", "GOLDEN_PROCESS_REPLACED", "GOLDEN_NEW", "GOLDEN_EMPTY"},
                  {{"golden_process_replaced", "new"},
                   {"GOLDEN_NEW", "a b=c \xc3\xa9"},
                   {"GOLDEN_EMPTY", ""}});
    EXPECT_EQ(result.standard_output,
              "GOLDEN_PROCESS_KEPT=kept\n"
              "GOLDEN_PROCESS_REPLACED=new\n"
              "GOLDEN_NEW=a b=c \xc3\xa9\n"
              "GOLDEN_EMPTY=\n"
              "GOLDEN_PROCESS_KEPT entries 1\n"
              "GOLDEN_PROCESS_REPLACED entries 1\n"
              "GOLDEN_NEW entries 1\n"
              "GOLDEN_EMPTY entries 1\n");
}

TEST(RunProcess, TheChildInheritsOnlyItsThreeStreams) {
    // An inheritable handle of this process, as a start on another thread
    // holds for a moment, must not reach the child.
    wchar_t temp[MAX_PATH + 1];
    ASSERT_GT(::GetTempPathW(MAX_PATH + 1, temp), 0u);
    const std::wstring name = L"process_win32_test_" + std::to_wstring(::GetCurrentProcessId()) + L".txt";
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const win32::Handle file(::CreateFileW((std::wstring(temp) + name).c_str(), GENERIC_WRITE, 0,
                                           &inheritable, CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE,
                                           nullptr));
    ASSERT_TRUE(file.valid());
    const std::string value = std::to_string(reinterpret_cast<std::uintptr_t>(file.get()));
    const std::string utf8_name = win32::to_utf8(name).value();

    EXPECT_EQ(run_child({"handle", value, utf8_name}).standard_output, "closed\n");

    // The check itself sees a handle that is passed on.
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    std::wstring line = L"process_child handle " + std::to_wstring(reinterpret_cast<std::uintptr_t>(file.get())) +
                        L" " + name;
    const std::wstring child = win32::to_utf16(child_path()).value();
    SECURITY_ATTRIBUTES pipe_inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    ASSERT_TRUE(::CreatePipe(&read, &write, &pipe_inheritable, 0));
    win32::Handle read_end(read);
    win32::Handle write_end(write);
    ::SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write;
    ASSERT_TRUE(::CreateProcessW(child.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                 &startup, &started));
    win32::Handle process(started.hProcess);
    win32::Handle thread(started.hThread);
    write_end.reset();
    char buffer[64];
    DWORD got = 0;
    ASSERT_TRUE(::ReadFile(read_end.get(), buffer, sizeof buffer, &got, nullptr));
    EXPECT_EQ(std::string(buffer, got), "open\n");
    ::WaitForSingleObject(process.get(), INFINITE);
}

TEST(RunProcess, ConcurrentStartsEachGetTheirOwnStreams) {
    constexpr int starts = 8;
    std::vector<ProcessResult> results(starts);
    std::vector<std::thread> threads;
    for (int i = 0; i < starts; ++i) {
        threads.emplace_back([&results, i] {
            results[i] = run_child({"streams", "out " + std::to_string(i), "err " + std::to_string(i)});
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int i = 0; i < starts; ++i) {
        EXPECT_EQ(results[i].standard_output, "out " + std::to_string(i));
        EXPECT_EQ(results[i].standard_error, "err " + std::to_string(i));
    }
}

TEST(RunProcess, ABareNameIsSearchedOnlyWhenAsked) {
    // The system folder is on the search path, and ".exe" is added.
    auto found = run_process(command("cmd", true, {"/c", "exit 7"}));
    ASSERT_TRUE(found.ok()) << found.error().description();
    EXPECT_EQ(found->exit_code, 7);

    // Without the search a bare name is a path in the working folder.
    auto missing = run_process(command("cmd", false, {"/c", "exit 7"}));
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.error().description().starts_with("NotFound: ")) << missing.error().description();
    EXPECT_TRUE(missing.error().description().ends_with(" (os error 2), path: cmd"))
        << missing.error().description();
}

TEST(RunProcess, ABareNameIsFoundOnPathBeforeTheSystemFolders) {
    // A "cmd" of our own in the second folder of PATH: the system's search
    // would take the one in the system folder, as it takes WSL's bash.exe.
    // The first folder has only what must be passed over: a batch file
    // (PATHEXT lists it first) and a folder of the program's name.
    wchar_t temp[MAX_PATH + 1];
    ASSERT_GT(::GetTempPathW(MAX_PATH + 1, temp), 0u);
    const std::wstring root =
        std::wstring(temp) + L"golden_path_search_" + std::to_wstring(::GetCurrentProcessId());
    const std::wstring first = root + L"\\first";
    const std::wstring second = root + L"\\second folder";
    for (const std::wstring& folder : {root, first, first + L"\\cmd.exe", second})
        ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr)) << ::GetLastError();
    {
        const win32::Handle batch(::CreateFileW((first + L"\\cmd.bat").c_str(), GENERIC_WRITE, 0,
                                                nullptr, CREATE_NEW, 0, nullptr));
        ASSERT_TRUE(batch.valid());
        ASSERT_TRUE(win32::write_all(batch.get(), "@exit 3\r\n").ok());
    }
    ASSERT_TRUE(::CopyFileW(win32::to_utf16(child_path())->c_str(), (second + L"\\cmd.exe").c_str(), TRUE));

    // A PATHEXT that names no program suffix at all still finds the .exe.
    for (const char* suffixes : {".BAT;.EXE", ".BAT", ".PS1;.bat"}) {
        const testing::ScopedEnv path("PATH", *win32::to_utf8(first + L";\"" + second + L"\";"));
        const testing::ScopedEnv pathext("PATHEXT", suffixes);
        auto ours = run_process(command("cmd", true, {"exit", "5"}));
        ASSERT_TRUE(ours.ok()) << suffixes << ": " << ours.error().description();
        EXPECT_EQ(ours->exit_code, 5) << suffixes;
    }

    ::DeleteFileW((second + L"\\cmd.exe").c_str());
    ::DeleteFileW((first + L"\\cmd.bat").c_str());
    for (const std::wstring& folder : {second, first + L"\\cmd.exe", first, root})
        ::RemoveDirectoryW(folder.c_str());
}

TEST(RunProcess, ABareNameIsNeverTakenFromTheWorkingFolder) {
    // A program of a name found nowhere else, in the working folder: the
    // system's own search would start it.
    wchar_t temp[MAX_PATH + 1];
    ASSERT_GT(::GetTempPathW(MAX_PATH + 1, temp), 0u);
    const std::wstring folder =
        std::wstring(temp) + L"golden_working_folder_" + std::to_wstring(::GetCurrentProcessId());
    ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr)) << ::GetLastError();
    const std::wstring planted = folder + L"\\golden_planted.exe";
    ASSERT_TRUE(::CopyFileW(win32::to_utf16(child_path())->c_str(), planted.c_str(), TRUE));
    wchar_t previous[MAX_PATH + 1];
    ASSERT_GT(::GetCurrentDirectoryW(MAX_PATH + 1, previous), 0u);
    ASSERT_TRUE(::SetCurrentDirectoryW(folder.c_str()));
    for (const char* suffixes : {".COM;.EXE", ".BAT"}) {
        const testing::ScopedEnv pathext("PATHEXT", suffixes);
        auto started = run_process(command("golden_planted", true, {"exit", "5"}));
        EXPECT_FALSE(started.ok()) << suffixes << ": the working folder's program ran";
        if (!started.ok()) {
            EXPECT_EQ(started.error().description().substr(0, 10), "NotFound: ") << started.error().description();
        }
    }
    ASSERT_TRUE(::SetCurrentDirectoryW(previous));
    ::DeleteFileW(planted.c_str());
    ::RemoveDirectoryW(folder.c_str());
}

TEST(RunProcess, AProgramThatCannotStartIsAnErrorWithKindCodeAndMessage) {
    wchar_t temp[MAX_PATH + 1];
    ASSERT_GT(::GetTempPathW(MAX_PATH + 1, temp), 0u);
    const std::string not_a_program =
        win32::to_utf8(std::wstring(temp) + L"process_win32_test_" + std::to_wstring(::GetCurrentProcessId()) +
                       L".exe")
            .value();
    {
        const win32::Handle file(::CreateFileW(win32::to_utf16(not_a_program)->c_str(), GENERIC_WRITE, 0,
                                               nullptr, CREATE_ALWAYS, 0, nullptr));
        ASSERT_TRUE(win32::write_all(file.get(), "echo never\r\n").ok());
    }
    const struct {
        std::string program;
        std::string kind;
        std::string ending;
    } cases[] = {
        {"C:\\nonexistent\\murl.exe", "NotFound: ", " (os error 3), path: C:\\nonexistent\\murl.exe"},
        {"", "NotFound: ", " (os error 2)"},
        {not_a_program, "ExecFormatError: ", " (os error 193), path: " + not_a_program},
    };
    for (const auto& [program, kind, ending] : cases) {
        auto result = run_process(command(program, false, {}));
        ASSERT_FALSE(result.ok()) << program;
        const std::string& text = result.error().description();
        EXPECT_TRUE(text.starts_with(kind)) << text;
        EXPECT_TRUE(text.ends_with(ending)) << text;
    }
    ::DeleteFileW(win32::to_utf16(not_a_program)->c_str());
}

std::atomic<int> hooked_starts{0};

TEST(RunProcess, AStartRunsOnTheCallingThreadAlone) {
    // Input, both streams and the exit are all waited for by the starting
    // thread with overlapped transfers: a start costs no thread.
    set_thread_start_hook([]() -> std::function<void()> {
        ++hooked_starts;
        return {};
    });
    ProcessCommand fed = command(child_path(), false, {"stdin"});
    fed.standard_input = std::string(1 << 20, 'q');  // far beyond a pipe's buffer
    auto result = run_process(fed);
    set_thread_start_hook(nullptr);
    ASSERT_TRUE(result.ok()) << result.error().description();
    EXPECT_EQ(result->standard_output, "read 1048576\n");
    EXPECT_EQ(hooked_starts.load(), 0);
}

TEST(RunProcess, StandardInputNeverHoldsTheStart) {
    // A child that ends without reading its input, or never reads it.
    ProcessCommand unread = command(child_path(), false, {"exit", "3"});
    unread.standard_input = std::string(1 << 20, 'q');
    auto ended = run_process(unread);
    ASSERT_TRUE(ended.ok()) << ended.error().description();
    EXPECT_EQ(ended->exit_code, 3);

    ProcessCommand stuck = command(child_path(), false, {"sleep", "600000"});
    stuck.standard_input = unread.standard_input;
    stuck.time_limit = std::chrono::seconds(5);
    auto limited = run_process(stuck);
    ASSERT_TRUE(limited.ok()) << limited.error().description();
    EXPECT_TRUE(limited->timed_out);
}

// The process ids a child printed, one a line.
std::vector<DWORD> ids_in(const std::string& text) {
    std::vector<DWORD> ids;
    std::istringstream lines(text);
    for (DWORD id; lines >> id;) ids.push_back(id);
    return ids;
}

// Whether the process has ended within a few seconds.
bool ends(DWORD id) {
    const win32::Handle process(::OpenProcess(SYNCHRONIZE, FALSE, id));
    return !process.valid() || ::WaitForSingleObject(process.get(), 5000) == WAIT_OBJECT_0;
}

// Ends what a test left running on purpose, once it is done with it.
void end_all(const std::vector<DWORD>& ids) {
    for (const DWORD id : ids) {
        const win32::Handle process(::OpenProcess(PROCESS_TERMINATE, FALSE, id));
        if (process.valid()) ::TerminateProcess(process.get(), 1);
    }
}

TEST(RunProcess, WhatAnExitedChildLeftBehindHoldsItsStreamsForTheGracePeriodAtMost) {
    // A leftover that ends within the grace period has all its output
    // kept; one that holds the streams for good is left behind.
    for (const char* lingering : {"200", "600000"}) {
        ProcessCommand holding = command(child_path(), false, {"linger", lingering});
        holding.grace_period = std::chrono::seconds(1);
        const auto start = std::chrono::steady_clock::now();
        auto result = run_process(holding);
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_TRUE(result.ok()) << result.error().description();
        end_all(ids_in(result->standard_error));
        EXPECT_EQ(result->standard_output, "early") << lingering;
        EXPECT_EQ(result->exit_code, 4) << lingering;
        EXPECT_FALSE(result->timed_out) << lingering;
        EXPECT_LT(took, std::chrono::seconds(60)) << lingering;
    }
}

TEST(RunProcess, AtTheTimeLimitTheWholeJobIsKilled) {
    const struct {
        std::vector<std::string> arguments;
        std::chrono::nanoseconds grace;
        bool timed_out;
        std::optional<int> exit_code;
        const char* output;
    } cases[] = {
        // Never ends, nor does what it started.
        {{"hang"}, std::chrono::seconds(1), true, std::nullopt, "partial"},
        // Ends, but what it left behind holds the streams past the limit.
        {{"linger", "600000"}, std::chrono::seconds(600), true, std::nullopt, "early"},
        // Ends in time: the limit changes nothing.
        {{"streams", "quick", ""}, std::chrono::seconds(1), false, 0, "quick"},
    };
    for (const auto& [arguments, grace, timed_out, exit_code, output] : cases) {
        ProcessCommand limited = command(child_path(), false, arguments);
        // Starting a process takes a good part of a second under Wine.
        limited.time_limit = std::chrono::seconds(5);
        limited.grace_period = grace;
        auto result = run_process(limited);
        ASSERT_TRUE(result.ok()) << result.error().description();
        const std::vector<DWORD> ids = ids_in(result->standard_error);
        EXPECT_EQ(result->timed_out, timed_out) << arguments[0];
        EXPECT_EQ(result->exit_code, exit_code) << arguments[0];
        EXPECT_EQ(result->standard_output, output) << arguments[0];
        for (const DWORD id : ids) EXPECT_TRUE(ends(id)) << arguments[0] << ": " << id;
        end_all(ids);
    }
}

TEST(RunProcess, AStreamThatCannotBeKeptFailsTheStartAndEndsTheChild) {
    // The child writes without end: only killing it ends the start.
    ProcessCommand flood = command(child_path(), false, {"flood"});
    flood.output_limit = 1000;
    auto result = run_process(flood);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().description(),
              "could not keep the standard output of the process: it is larger than 1000 bytes");
}

TEST(ExecutableSuffix, IsExe) { EXPECT_EQ(executable_suffix(), ".exe"); }

}  // namespace
}  // namespace runner
