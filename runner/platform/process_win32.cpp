#include "runner/platform/process.hpp"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cwchar>
#include <memory>

#include "runner/platform/child_process.hpp"
#include "runner/platform/os_error.hpp"
#include "runner/platform/temp_dir.hpp"
#include "runner/platform/support_win32.hpp"

namespace runner {

namespace {

using win32::Handle;

struct Pipe {
    Handle read;
    Handle write;
};

// Both ends start uninheritable; the end that goes to the child is made
// inheritable afterwards, and even then only the start that lists it in its
// handle list passes it on.
Expected<Pipe> make_pipe() {
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    if (!::CreatePipe(&read, &write, nullptr, 0)) return os_error(static_cast<int>(::GetLastError()));
    return Pipe{Handle(read), Handle(write)};
}

Status make_inheritable(const Handle& handle) {
    if (!::SetHandleInformation(handle.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))
        return os_error(static_cast<int>(::GetLastError()));
    return {};
}

// Variable names compare without regard to case, as the system compares them.
bool same_name(std::wstring_view a, std::wstring_view b) {
    return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                  static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The name of an entry of an environment block. Entries such as
// "=C:=C:\work", which keep the working folder of each drive, have a name
// that starts with "=".
std::wstring_view name_of(std::wstring_view entry) {
    return entry.substr(0, entry.find(L'=', 1));
}

// This process's environment with the command's variables set on top,
// sorted by name without regard to case, as the system keeps it, and ended
// by an empty entry.
Expected<std::wstring> environment_block(const ProcessCommand& command) {
    std::vector<std::pair<std::wstring, std::wstring>> added;
    for (const auto& [name, value] : command.environment) {
        auto wide_name = win32::to_utf16(name);
        auto wide_value = win32::to_utf16(value);
        if (!wide_name || !wide_value) return os_error(ERROR_NO_UNICODE_TRANSLATION);
        added.emplace_back(std::move(*wide_name), std::move(*wide_value));
    }

    struct FreeStrings {
        void operator()(wchar_t* block) const { ::FreeEnvironmentStringsW(block); }
    };
    const std::unique_ptr<wchar_t, FreeStrings> inherited(::GetEnvironmentStringsW());
    if (!inherited) return os_error(static_cast<int>(::GetLastError()));

    std::vector<std::wstring> entries;
    for (const wchar_t* entry = inherited.get(); *entry != L'\0'; entry += wcslen(entry) + 1) {
        const std::wstring_view text(entry);
        const bool replaced = std::any_of(added.begin(), added.end(), [&](const auto& variable) {
            return same_name(variable.first, name_of(text));
        });
        if (!replaced) entries.emplace_back(text);
    }
    for (const auto& [name, value] : added) {
        // A name given twice: the last value holds, as with setting it twice.
        std::erase_if(entries, [&](const std::wstring& entry) { return same_name(name_of(entry), name); });
        entries.push_back(name + L"=" + value);
    }
    std::stable_sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
        const std::wstring_view x = name_of(a);
        const std::wstring_view y = name_of(b);
        return ::CompareStringOrdinal(x.data(), static_cast<int>(x.size()), y.data(),
                                      static_cast<int>(y.size()), TRUE) == CSTR_LESS_THAN;
    });

    std::wstring block;
    for (const std::wstring& entry : entries) {
        block += entry;
        block += L'\0';
    }
    if (entries.empty()) block += L'\0';
    block += L'\0';
    return block;
}

// The attribute list that limits what the child inherits to the handles
// listed, so that a start on another thread never passes on this one's pipes.
class InheritOnly {
public:
    explicit InheritOnly(std::vector<HANDLE> handles) : handles_(std::move(handles)) {}
    InheritOnly(const InheritOnly&) = delete;
    InheritOnly& operator=(const InheritOnly&) = delete;
    ~InheritOnly() {
        if (ready_) ::DeleteProcThreadAttributeList(list());
    }

    Status init() {
        SIZE_T size = 0;
        (void)::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size / sizeof(std::uintptr_t) + 1);
        if (!::InitializeProcThreadAttributeList(list(), 1, 0, &size))
            return os_error(static_cast<int>(::GetLastError()));
        ready_ = true;
        if (!::UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                         handles_.size() * sizeof(HANDLE), nullptr, nullptr))
            return os_error(static_cast<int>(::GetLastError()));
        return {};
    }

    LPPROC_THREAD_ATTRIBUTE_LIST list() {
        return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    }

private:
    std::vector<HANDLE> handles_;  // must outlive the list, which points here
    std::vector<std::uintptr_t> storage_;
    bool ready_ = false;
};

// The command line the child splits into its arguments: the program name,
// then every argument quoted as the C runtime reads it back.
Expected<std::wstring> command_line(const ProcessCommand& command) {
    const auto program = win32::to_utf16(command.program);
    if (!program) return os_error(ERROR_NO_UNICODE_TRANSLATION, command.program);
    // A quote cannot be part of a file name, and the program name knows no
    // escapes: there is no way to pass one on.
    if (program->find(L'"') != std::wstring::npos) return os_error(ERROR_INVALID_NAME, command.program);
    std::wstring line = program->empty() || program->find_first_of(L" \t") != std::wstring::npos
                            ? L"\"" + *program + L"\""
                            : *program;
    for (const std::string& argument : command.arguments) {
        const auto wide = win32::to_utf16(argument);
        if (!wide) return os_error(ERROR_NO_UNICODE_TRANSLATION);
        line += L' ';
        line += win32::quote_argument(*wide);
    }
    return line;
}

// Bytes still handed out per stream once reading is stopped: what was
// already waiting in the pipe, but not an endless flood.
constexpr int reads_after_stop = 16;

// A pipe whose read end can be waited on together with the stop event:
// a named pipe opened for overlapped reads, since the anonymous kind only
// reads synchronously. The name is unique to this process and start; the
// first-instance flag refuses a name someone else already holds.
Expected<Pipe> make_overlapped_pipe() {
    unsigned char random[8];
    fill_random_bytes(random, sizeof random);
    std::wstring name = L"\\\\.\\pipe\\golden_murl-" + std::to_wstring(::GetCurrentProcessId()) + L"-";
    for (const unsigned char byte : random) name += std::to_wstring(byte) + L".";
    Handle read(::CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 65536, 0,
        nullptr));
    if (!read.valid()) return os_error(static_cast<int>(::GetLastError()));
    Handle write(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!write.valid()) return os_error(static_cast<int>(::GetLastError()));
    return Pipe{std::move(read), std::move(write)};
}

// A variable of this process's environment; empty when it is not set.
std::wstring environment_value(const wchar_t* name) {
    std::wstring value(32767, L'\0');  // the most a variable can hold
    const DWORD length = ::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    value.resize(length < value.size() ? length : 0);
    return value;
}

// The entries of a list such as PATH: separated by ";", quotes dropped, empty
// entries left out.
std::vector<std::wstring> list_entries(std::wstring_view list) {
    std::vector<std::wstring> entries;
    while (!list.empty()) {
        const std::size_t end = std::min(list.find(L';'), list.size());
        std::wstring entry(list.substr(0, end));
        std::erase(entry, L'"');
        if (!entry.empty()) entries.push_back(std::move(entry));
        list.remove_prefix(std::min(end + 1, list.size()));
    }
    return entries;
}

// The file a bare program name names in the folders of PATH, in their
// order: the name itself when it has an extension, else the name with each
// suffix of PATHEXT that names a program the system starts directly (.COM
// and .EXE, in PATHEXT's order; both, when PATHEXT names neither). Batch
// suffixes are passed over: the system would hand such a file to the
// command interpreter, which reads the arguments by rules of its own.
// Nothing when no folder has one. The system's own search looks in its
// folders before PATH, where for example WSL's bash.exe would shadow the
// bash the user put on PATH.
std::optional<std::wstring> find_on_path(const std::wstring& name) {
    if (name.empty() || name.find_first_of(L"\\/:") != std::wstring::npos) return std::nullopt;
    std::vector<std::wstring> suffixes;
    if (name.find(L'.') != std::wstring::npos) {
        suffixes.emplace_back();
    } else {
        const std::wstring pathext = environment_value(L"PATHEXT");
        for (std::wstring& suffix : list_entries(pathext.empty() ? L".COM;.EXE" : pathext)) {
            if (same_name(suffix, L".exe") || same_name(suffix, L".com"))
                suffixes.push_back(std::move(suffix));
        }
        if (suffixes.empty()) suffixes = {L".COM", L".EXE"};
    }
    for (const std::wstring& folder : list_entries(environment_value(L"PATH"))) {
        const bool separated = folder.back() == L'\\' || folder.back() == L'/';
        for (const std::wstring& suffix : suffixes) {
            const std::wstring candidate = folder + (separated ? L"" : L"\\") + name + suffix;
            const DWORD attributes = ::GetFileAttributesW(candidate.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
                return candidate;
        }
    }
    return std::nullopt;
}

// The file a bare program name names in the folders the system's own
// search knows besides PATH: this program's folder, the system folder and
// the Windows folder, with ".exe" added when the name has no extension.
// Never the working folder, which the system's search would try second: a
// bash.exe a case left there must not be taken for the user's.
std::optional<std::wstring> find_in_system_folders(const std::wstring& name) {
    if (name.empty() || name.find_first_of(L"\\/:") != std::wstring::npos) return std::nullopt;
    const std::wstring file = name.find(L'.') != std::wstring::npos ? name : name + L".exe";
    std::vector<std::wstring> folders;
    std::wstring buffer(32768, L'\0');
    DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length > 0 && length < buffer.size()) {
        const std::wstring self(buffer.data(), length);
        const std::size_t slash = self.find_last_of(L"\\/");
        if (slash != std::wstring::npos) folders.push_back(self.substr(0, slash));
    }
    for (const auto folder_of : {&::GetSystemDirectoryW, &::GetWindowsDirectoryW}) {
        length = folder_of(buffer.data(), static_cast<UINT>(buffer.size()));
        if (length > 0 && length < buffer.size()) folders.emplace_back(buffer.data(), length);
    }
    for (const std::wstring& folder : folders) {
        const std::wstring candidate = folder + L"\\" + file;
        const DWORD attributes = ::GetFileAttributesW(candidate.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
            return candidate;
    }
    return std::nullopt;
}

}  // namespace

namespace process_detail {

// The code every process of a killed group ends with.
constexpr UINT killed_code = 1;

void kill_group(GroupId group) noexcept {
    (void)::TerminateJobObject(reinterpret_cast<HANDLE>(group), killed_code);
}

void pause_a_moment() noexcept { ::Sleep(1); }

struct ChildProcess::Native {
    GroupRegistration registration;
    Handle job;
    Handle process;
    Handle streams[2];  // the read ends of standard output and error
    Handle input;       // the write end of standard input, while there are bytes for it
    // Set for good once reading is stopped; both readers wait on it.
    Handle stop_event;
    Handle read_events[2];
    // Per reader, touched by that reader only.
    int reads_left[2] = {-1, -1};  // -1 until the reader has seen the stop
    std::optional<int> exit_code;

    explicit Native(GroupRegistration claimed) : registration(std::move(claimed)) {}
    Native(const Native&) = delete;
    Native& operator=(const Native&) = delete;

    ~Native() {
        // The job object outlives its processes; while the run stops, the
        // stopping thread may still be using its handle.
        if (!registration.withdraw()) (void)job.release();
    }
};

ChildProcess::ChildProcess(std::unique_ptr<Native> native) : native_(std::move(native)) {}
ChildProcess::ChildProcess(ChildProcess&& other) noexcept = default;
ChildProcess::~ChildProcess() = default;

Expected<ChildProcess> ChildProcess::start(const ProcessCommand& command) {
    auto line = command_line(command);
    if (!line) return line.error();
    auto environment = environment_block(command);
    if (!environment) return environment.error();

    auto input = make_pipe();
    if (!input) return input.error();
    auto output = make_overlapped_pipe();
    if (!output) return output.error();
    auto error = make_overlapped_pipe();
    if (!error) return error.error();
    for (const Handle* end : {&input->read, &output->write, &error->write})
        RUNNER_TRY(make_inheritable(*end));
    Handle stop_event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    Handle read_events[2] = {Handle(::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
                             Handle(::CreateEventW(nullptr, TRUE, FALSE, nullptr))};
    for (const Handle* event : {&stop_event, &read_events[0], &read_events[1]}) {
        if (!event->valid()) return os_error(static_cast<int>(::GetLastError()));
    }

    InheritOnly inherit({input->read.get(), output->write.get(), error->write.get()});
    RUNNER_TRY(inherit.init());

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input->read.get();
    startup.StartupInfo.hStdOutput = output->write.get();
    startup.StartupInfo.hStdError = error->write.get();
    startup.lpAttributeList = inherit.list();

    // With a program path, the system starts exactly that file. A bare name
    // is looked for in the folders of PATH first, then in this program's
    // folder and the system folders, but never in the working folder, as
    // the system's own search would. Only a name with a folder in it is left
    // to the system.
    std::optional<std::wstring> application;
    if (command.search_path) {
        if (const auto wide = win32::to_utf16(command.program)) {
            application = find_on_path(*wide);
            if (!application) application = find_in_system_folders(*wide);
            if (!application && wide->find_first_of(L"\\/:") == std::wstring::npos)
                return os_error(ERROR_FILE_NOT_FOUND, command.program);
        }
    } else {
        application = win32::to_utf16(command.program);
        if (!application) return os_error(ERROR_NO_UNICODE_TRANSLATION, command.program);
        // An empty name would leave the system to take the program from
        // the command line, which is a search.
        if (application->empty()) return os_error(ERROR_FILE_NOT_FOUND);
    }

    auto registration = GroupRegistration::claim();
    if (!registration) return registration.error();
    auto native = std::make_unique<Native>(std::move(*registration));
    native->job = Handle(::CreateJobObjectW(nullptr, nullptr));
    if (!native->job.valid()) return os_error(static_cast<int>(::GetLastError()));

    // Suspended until it is in its job, so that nothing it starts can
    // escape the job.
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(application ? application->c_str() : nullptr, line->data(), nullptr, nullptr,
                          TRUE, CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED,
                          environment->data(), nullptr, &startup.StartupInfo, &started))
        return os_error(static_cast<int>(::GetLastError()), command.program);
    native->process = Handle(started.hProcess);
    const Handle thread(started.hThread);
    if (!::AssignProcessToJobObject(native->job.get(), native->process.get())) {
        const int cause = static_cast<int>(::GetLastError());
        (void)::TerminateProcess(native->process.get(), killed_code);
        (void)::WaitForSingleObject(native->process.get(), INFINITE);
        return os_error(cause);
    }
    // A run that began to stop meanwhile keeps it from ever running.
    if (!native->registration.publish(reinterpret_cast<GroupId>(native->job.get())))
        process_detail::kill_group(reinterpret_cast<GroupId>(native->job.get()));
    else
        (void)::ResumeThread(thread.get());

    // Only the child holds these ends now, so the readers see the end of
    // the streams when the child (and whatever inherited them) is done.
    input->read.reset();
    if (!command.standard_input.empty()) native->input = std::move(input->write);
    input->write.reset();
    output->write.reset();
    error->write.reset();
    native->streams[0] = std::move(output->read);
    native->streams[1] = std::move(error->read);
    native->stop_event = std::move(stop_event);
    native->read_events[0] = std::move(read_events[0]);
    native->read_events[1] = std::move(read_events[1]);
    return ChildProcess(std::move(native));
}

ReadChunk ChildProcess::read(Stream stream, std::span<char> buffer) {
    const int index = stream == Stream::Output ? 0 : 1;
    const HANDLE pipe = native_->streams[index].get();
    int& reads_left = native_->reads_left[index];
    const DWORD size = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
    for (;;) {
        // Once stopped, only what is waiting already is taken.
        if (reads_left >= 0) {
            DWORD waiting = 0;
            if (reads_left-- == 0 || !::PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr) ||
                waiting == 0)
                return {ReadChunk::Kind::Stopped};
        }
        OVERLAPPED overlapped{};
        overlapped.hEvent = native_->read_events[index].get();
        if (!::ReadFile(pipe, buffer.data(), size, nullptr, &overlapped)) {
            const DWORD failure = ::GetLastError();
            // The end of a pipe shows as a broken pipe once every writer
            // has closed it.
            if (failure == ERROR_BROKEN_PIPE) return {ReadChunk::Kind::End};
            if (failure != ERROR_IO_PENDING) return {ReadChunk::Kind::Failed};
            const HANDLE events[2] = {overlapped.hEvent, native_->stop_event.get()};
            if (::WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) {
                // Stopped. Bytes that arrived meanwhile still count.
                (void)::CancelIoEx(pipe, &overlapped);
                if (reads_left < 0) reads_left = reads_after_stop;
            }
        }
        DWORD got = 0;
        if (::GetOverlappedResult(pipe, &overlapped, &got, TRUE)) {
            if (got > 0) return {ReadChunk::Kind::Data, got};
            continue;  // an empty write
        }
        const DWORD failure = ::GetLastError();
        if (failure == ERROR_BROKEN_PIPE) return {ReadChunk::Kind::End};
        if (failure != ERROR_OPERATION_ABORTED) return {ReadChunk::Kind::Failed};
    }
}

void ChildProcess::write_input(std::string_view bytes) {
    // In pieces, so that a stop is seen between them; a write into a pipe
    // whose child has gone fails and ends the input.
    while (!bytes.empty() && native_->input.valid() &&
           ::WaitForSingleObject(native_->stop_event.get(), 0) != WAIT_OBJECT_0) {
        DWORD written = 0;
        const DWORD size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 4096));
        if (!::WriteFile(native_->input.get(), bytes.data(), size, &written, nullptr)) break;
        bytes.remove_prefix(written);
    }
    native_->input.reset();
}

void ChildProcess::stop_reading() noexcept { (void)::SetEvent(native_->stop_event.get()); }

Expected<ExitWait> ChildProcess::wait_for_exit(std::optional<SteadyTime> deadline) {
    DWORD outcome = WAIT_TIMEOUT;
    while (outcome == WAIT_TIMEOUT) {
        DWORD wait = INFINITE;
        if (deadline) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                *deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return ExitWait::DeadlinePassed;
            wait = static_cast<DWORD>(std::min<std::int64_t>(left.count(), 60000));
        }
        outcome = ::WaitForSingleObject(native_->process.get(), wait);
    }
    DWORD code = 0;
    if (outcome != WAIT_OBJECT_0 || !::GetExitCodeProcess(native_->process.get(), &code))
        return os_error(static_cast<int>(::GetLastError()));
    // Windows has no death by signal: a process that was terminated or that
    // crashed still has a code (the one it was terminated with, or the
    // exception's status, such as 0xC0000005), shown as a signed number.
    native_->exit_code = static_cast<int>(code);
    return ExitWait::Exited;
}

std::optional<int> ChildProcess::exit_code() const { return native_->exit_code; }

void ChildProcess::kill_group() noexcept {
    process_detail::kill_group(reinterpret_cast<GroupId>(native_->job.get()));
}

}  // namespace process_detail

void reset_child_exit_signal() {}

std::string_view executable_suffix() { return ".exe"; }

}  // namespace runner
