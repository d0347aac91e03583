#include "runner/platform/child_process.hpp"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cwchar>
#include <memory>
#include <utility>

#include "runner/platform/command_line.hpp"
#include "runner/platform/os_error.hpp"
#include "runner/platform/random_name.hpp"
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
    if (!win32::to_utf16(command.program)) return os_error(ERROR_NO_UNICODE_TRANSLATION, command.program);
    // A quote cannot be part of a file name, and the program name knows no
    // escapes: there is no way to pass one on.
    if (command.program.find('"') != std::string::npos) return os_error(ERROR_INVALID_NAME, command.program);
    auto line = win32::to_utf16(windows_command_line(command.program, command.arguments));
    // The program name is valid: an argument is not.
    if (!line) return os_error(ERROR_NO_UNICODE_TRANSLATION);
    return std::move(*line);
}

// A pipe whose parent end can be waited on together with the process and
// the other streams: a named pipe opened for overlapped transfers, since
// the anonymous kind only transfers synchronously. The name is unique to
// this process and start; the first-instance flag refuses a name someone
// else already holds. `inbound` pipes carry the child's output to the
// parent (the read end is the parent's); the other kind its input.
Expected<Pipe> make_overlapped_pipe(bool inbound = true) {
    unsigned char random[8];
    fill_random_bytes(random, sizeof random);
    std::wstring name = L"\\\\.\\pipe\\golden_murl-" + std::to_wstring(::GetCurrentProcessId()) + L"-";
    for (const unsigned char byte : random) name += std::to_wstring(byte) + L".";
    Handle parent(::CreateNamedPipeW(
        name.c_str(),
        (inbound ? PIPE_ACCESS_INBOUND : PIPE_ACCESS_OUTBOUND) | FILE_FLAG_OVERLAPPED |
            FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
        inbound ? 0 : 65536, inbound ? 65536 : 0, 0, nullptr));
    if (!parent.valid()) return os_error(static_cast<int>(::GetLastError()));
    Handle child(::CreateFileW(name.c_str(), inbound ? GENERIC_WRITE : GENERIC_READ, 0, nullptr,
                               OPEN_EXISTING, 0, nullptr));
    if (!child.valid()) return os_error(static_cast<int>(::GetLastError()));
    if (inbound) return Pipe{std::move(parent), std::move(child)};
    return Pipe{std::move(child), std::move(parent)};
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

namespace {

// One overlapped transfer on a pipe end: its event, its buffer, and
// whether it is under way. The buffer stays put while it is, so a transfer
// is always finished or cancelled before its pipe end goes.
struct Transfer {
    Handle pipe;
    Handle event;
    OVERLAPPED overlapped{};
    bool pending = false;

    Transfer() = default;
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    ~Transfer() { cancel(); }

    bool open() const { return pipe.valid(); }
    void cancel() {
        if (!pending) return;
        (void)::CancelIoEx(pipe.get(), &overlapped);
        DWORD ignored = 0;
        (void)::GetOverlappedResult(pipe.get(), &overlapped, &ignored, TRUE);
        pending = false;
    }
    void close() {
        cancel();
        pipe.reset();
    }
};

// How a transfer ended: bytes moved, the end of the pipe, or a failure.
struct Moved {
    enum class Kind { Bytes, Pending, End, Failed } kind;
    DWORD size = 0;
};

// Starts a transfer, or answers how it finished when it finished at once.
Moved begin_transfer(Transfer& transfer, bool reading, char* data, DWORD size) {
    transfer.overlapped = OVERLAPPED{};
    transfer.overlapped.hEvent = transfer.event.get();
    DWORD moved = 0;
    const BOOL done = reading ? ::ReadFile(transfer.pipe.get(), data, size, &moved, &transfer.overlapped)
                              : ::WriteFile(transfer.pipe.get(), data, size, &moved, &transfer.overlapped);
    if (done) return {Moved::Kind::Bytes, moved};
    const DWORD failure = ::GetLastError();
    if (failure == ERROR_IO_PENDING) {
        transfer.pending = true;
        return {Moved::Kind::Pending};
    }
    // The end of a pipe shows as a broken pipe once the other side has
    // closed it; for the input, as a closing pipe too.
    if (failure == ERROR_BROKEN_PIPE || failure == ERROR_NO_DATA) return {Moved::Kind::End};
    return {Moved::Kind::Failed};
}

// How a pending transfer finished; `wait` waits for it.
Moved finish_transfer(Transfer& transfer, bool wait) {
    DWORD moved = 0;
    const BOOL done = ::GetOverlappedResult(transfer.pipe.get(), &transfer.overlapped, &moved, wait);
    if (done) {
        transfer.pending = false;
        return {Moved::Kind::Bytes, moved};
    }
    const DWORD failure = ::GetLastError();
    if (failure == ERROR_IO_INCOMPLETE) return {Moved::Kind::Pending};
    transfer.pending = false;
    if (failure == ERROR_BROKEN_PIPE || failure == ERROR_NO_DATA) return {Moved::Kind::End};
    // Cancelled before any byte came.
    if (failure == ERROR_OPERATION_ABORTED) return {Moved::Kind::Bytes, 0};
    return {Moved::Kind::Failed};
}

}  // namespace

namespace process_detail {

// The code every process of a killed group ends with.
constexpr UINT killed_code = 1;

void kill_group(GroupId group) noexcept {
    (void)::TerminateJobObject(reinterpret_cast<HANDLE>(group), killed_code);
}

// The job holds the whole tree: nothing escapes it to be found apart.
void kill_trees(const GroupId*, std::size_t) noexcept {}

void pause_a_moment() noexcept { ::Sleep(1); }

std::size_t physical_memory() noexcept {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!::GlobalMemoryStatusEx(&status)) return 0;
    return static_cast<std::size_t>(status.ullTotalPhys);
}

// A started child in a job of its own, and the parent's ends of its
// streams, each with its overlapped transfer.
struct PlatformChild {
    GroupRegistration registration;
    Handle job;
    Handle process;
    Transfer input;
    Transfer streams[2];
    bool exited = false;
    std::optional<int> exit_code;

    explicit PlatformChild(GroupRegistration claimed) : registration(std::move(claimed)) {}
    PlatformChild(const PlatformChild&) = delete;
    PlatformChild& operator=(const PlatformChild&) = delete;

    ~PlatformChild() {
        input.close();
        for (Transfer& stream : streams) stream.close();
        if (job.valid()) {
            // Killed with the runner's last handle while the start runs, so
            // that a runner killed outright leaves no tool behind; what a
            // tool left running at its normal end was stopped already
            // (stop_leftovers).
            JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
            (void)::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                            sizeof limits);
        }
        // The job object outlives its processes; while the run stops, the
        // stopping thread may still be using its handle.
        if (!registration.withdraw()) (void)job.release();
    }

    void kill_group() const { process_detail::kill_group(reinterpret_cast<GroupId>(job.get())); }
};

Expected<StartedChild> start_child(const ProcessCommand& command) {
    auto line = command_line(command);
    if (!line) return line.error();
    auto environment = environment_block(command);
    if (!environment) return environment.error();

    const bool feeding = !command.standard_input.empty();
    auto input = feeding ? make_overlapped_pipe(false) : make_pipe();
    if (!input) return input.error();
    auto output = make_overlapped_pipe();
    if (!output) return output.error();
    auto error = make_overlapped_pipe();
    if (!error) return error.error();
    for (const Handle* end : {&input->read, &output->write, &error->write})
        RUNNER_TRY(make_inheritable(*end));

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
    StartedChild child(std::make_unique<PlatformChild>(std::move(*registration)).release());
    child->job = Handle(::CreateJobObjectW(nullptr, nullptr));
    if (!child->job.valid()) return os_error(static_cast<int>(::GetLastError()));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(child->job.get(), JobObjectExtendedLimitInformation, &limits,
                                   sizeof limits))
        return os_error(static_cast<int>(::GetLastError()));

    // Suspended until it is in its job, so that nothing it starts can
    // escape the job.
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(application ? application->c_str() : nullptr, line->data(), nullptr, nullptr,
                          TRUE, CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED,
                          environment->data(), nullptr, &startup.StartupInfo, &started))
        return os_error(static_cast<int>(::GetLastError()), command.program);
    child->process = Handle(started.hProcess);
    const Handle thread(started.hThread);
    if (!::AssignProcessToJobObject(child->job.get(), child->process.get())) {
        const int cause = static_cast<int>(::GetLastError());
        (void)::TerminateProcess(child->process.get(), killed_code);
        (void)::WaitForSingleObject(child->process.get(), INFINITE);
        return os_error(cause);
    }
    // A run that began to stop meanwhile keeps it from ever running.
    if (!child->registration.publish(reinterpret_cast<GroupId>(child->job.get())))
        child->kill_group();
    else
        (void)::ResumeThread(thread.get());

    // Only the child holds these ends now, so the streams end when the
    // child (and whatever inherited them) is done.
    input->read.reset();
    output->write.reset();
    error->write.reset();
    if (feeding) child->input.pipe = std::move(input->write);
    input->write.reset();
    child->streams[0].pipe = std::move(output->read);
    child->streams[1].pipe = std::move(error->read);
    for (Transfer* transfer : {&child->input, &child->streams[0], &child->streams[1]}) {
        if (!transfer->open()) continue;
        transfer->event = Handle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!transfer->event.valid()) {
            const int cause = static_cast<int>(::GetLastError());
            child->kill_group();
            return os_error(cause);
        }
    }
    return child;
}


void PlatformChildEnd::operator()(PlatformChild* child) const noexcept {
    std::unique_ptr<PlatformChild>(child).reset();
}

namespace {

constexpr Stream streams[2] = {Stream::Output, Stream::Error};

// Takes what a stream's transfer brought; answers whether it goes on.
bool took(PlatformChild& child, StartIo& io, int index, Moved moved) {
    Transfer& stream = child.streams[index];
    switch (moved.kind) {
        case Moved::Kind::Pending:
            return true;
        case Moved::Kind::Bytes:
            if (moved.size == 0 || io.keep(streams[index], moved.size)) return true;
            // A process that floods its output would otherwise run on.
            child.kill_group();
            break;
        case Moved::Kind::Failed:
            io.read_failed(streams[index]);
            break;
        case Moved::Kind::End:
            break;
    }
    stream.close();
    return false;
}

void fed(PlatformChild& child, StartIo& io, Moved moved) {
    const bool all = moved.kind == Moved::Kind::Bytes && io.wrote(moved.size);
    // A child that closed its standard input takes no more, which is its
    // business.
    if (moved.kind == Moved::Kind::End || moved.kind == Moved::Kind::Failed || all) child.input.close();
}

bool reading(const PlatformChild& child) { return child.streams[0].open() || child.streams[1].open(); }

}  // namespace

Status wait_for_child(PlatformChild& child, StartIo& io, SteadyTime until) {
    constexpr DWORD chunk = StartIo::chunk;
    // Every open pipe end has a transfer under way, unless a transfer
    // finished at once: then the wait only looks, without waiting.
    bool again = false;
    for (int i = 0; i < 2; ++i) {
        Transfer& stream = child.streams[i];
        if (!stream.open() || stream.pending) continue;
        (void)took(child, io, i, begin_transfer(stream, true, io.buffer(streams[i]), chunk));
        if (stream.open() && !stream.pending) again = true;
    }
    if (child.input.open() && !child.input.pending) {
        const Moved moved = begin_transfer(child.input, false, const_cast<char*>(io.input_data()),
                                           static_cast<DWORD>(io.input_size()));
        if (moved.kind != Moved::Kind::Pending) {
            fed(child, io, moved);
            again = true;
        }
    }
    if (child.exited && !reading(child)) return {};

    HANDLE events[4];
    int count = 0;
    for (Transfer* transfer : {&child.streams[0], &child.streams[1], &child.input}) {
        if (transfer->pending) events[count++] = transfer->event.get();
    }
    if (!child.exited) events[count++] = child.process.get();
    DWORD wait = INFINITE;
    if (again) {
        wait = 0;
    } else if (until != SteadyTime::max()) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        wait = static_cast<DWORD>(std::clamp<std::int64_t>(left.count(), 0, 60000));
    }
    const DWORD outcome = count == 0 ? (::Sleep(wait == INFINITE ? 0 : wait), WAIT_TIMEOUT)
                                     : ::WaitForMultipleObjects(static_cast<DWORD>(count), events, FALSE, wait);
    if (outcome == WAIT_FAILED) {
        const int cause = static_cast<int>(::GetLastError());
        child.kill_group();
        return os_error(cause);
    }

    for (int i = 0; i < 2; ++i) {
        if (child.streams[i].pending) (void)took(child, io, i, finish_transfer(child.streams[i], false));
    }
    if (child.input.pending) {
        const Moved moved = finish_transfer(child.input, false);
        if (moved.kind != Moved::Kind::Pending) fed(child, io, moved);
    }
    if (!child.exited && ::WaitForSingleObject(child.process.get(), 0) == WAIT_OBJECT_0) {
        DWORD code = 0;
        if (!::GetExitCodeProcess(child.process.get(), &code)) return os_error(static_cast<int>(::GetLastError()));
        // Windows has no death by signal: a process that was terminated or
        // that crashed still has a code (the one it was terminated with, or
        // the exception's status, such as 0xC0000005), shown as a signed
        // number.
        child.exited = true;
        child.exit_code = static_cast<int>(code);
        child.input.close();
    }
    return {};
}

ChildState child_state(const PlatformChild& child) { return {child.exited, reading(child), child.exit_code}; }

// The job holds the whole tree.
void stop_child(PlatformChild& child) { child.kill_group(); }

void drain_child(PlatformChild& child, StartIo& io) {
    for (int i = 0; i < 2; ++i) {
        Transfer& stream = child.streams[i];
        if (stream.pending) {
            // A read that finished before the cancel still counts.
            (void)::CancelIoEx(stream.pipe.get(), &stream.overlapped);
            (void)took(child, io, i, finish_transfer(stream, true));
        }
        for (int reads = 0; reads < reads_after_stop && stream.open(); ++reads) {
            DWORD waiting = 0;
            if (!::PeekNamedPipe(stream.pipe.get(), nullptr, 0, nullptr, &waiting, nullptr) || waiting == 0)
                break;
            Moved moved = begin_transfer(stream, true, io.buffer(streams[i]), StartIo::chunk);
            if (moved.kind == Moved::Kind::Pending) moved = finish_transfer(stream, true);
            (void)took(child, io, i, moved);
        }
    }
}

// The job holds what the tool left running; it is counted, then killed.
std::size_t stop_leftovers(PlatformChild& child, const ProcessCommand&) {
    if (!child.exited || !child.job.valid()) return 0;
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
    if (!::QueryInformationJobObject(child.job.get(), JobObjectBasicAccountingInformation, &accounting,
                                     sizeof accounting, nullptr) ||
        accounting.ActiveProcesses == 0)
        return 0;
    child.kill_group();
    return accounting.ActiveProcesses;
}

// The job objects themselves kill what runs in them when the runner's
// handles close, however it ends: nothing to copy.
void note_group(std::size_t, GroupId) noexcept {}

// A group the run's stop killed ends with the kill's code.
bool stopped_by_run(const PlatformChild&, const std::optional<int>& exit_code) {
    return !exit_code || *exit_code == static_cast<int>(killed_code);
}

}  // namespace process_detail

}  // namespace runner
