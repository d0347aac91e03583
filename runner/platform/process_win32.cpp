#include "runner/platform/process.hpp"

#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <memory>
#include <system_error>
#include <thread>

#include "runner/platform/os_error.hpp"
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

// Reads to the end of the stream. A failed read leaves nothing, as a
// stream that broke part-way cannot be trusted; the end of a pipe shows as
// a broken pipe once every writer has closed it.
void drain(HANDLE handle, std::string& bytes) {
    char buffer[65536];
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(handle, buffer, sizeof buffer, &got, nullptr)) {
            if (::GetLastError() != ERROR_BROKEN_PIPE) bytes.clear();
            return;
        }
        if (got == 0) return;
        bytes.append(buffer, got);
    }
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
// suffix of PATHEXT that names a program the system starts directly. Batch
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

}  // namespace

Expected<ProcessResult> run_process(const ProcessCommand& command,
                                    const std::function<void()>& reader_start) {
    auto line = command_line(command);
    if (!line) return line.error();
    auto environment = environment_block(command);
    if (!environment) return environment.error();

    auto input = make_pipe();
    if (!input) return input.error();
    auto output = make_pipe();
    if (!output) return output.error();
    auto error = make_pipe();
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
    // is looked for in the folders of PATH first; found nowhere there, the
    // system searches the way Windows searches for programs: the folder of
    // this program, the working folder, the system folders, then PATH,
    // adding ".exe" when the name has no extension.
    std::optional<std::wstring> application;
    if (command.search_path) {
        if (const auto wide = win32::to_utf16(command.program)) application = find_on_path(*wide);
    } else {
        application = win32::to_utf16(command.program);
        if (!application) return os_error(ERROR_NO_UNICODE_TRANSLATION, command.program);
        // An empty name would leave the system to take the program from
        // the command line, which is a search.
        if (application->empty()) return os_error(ERROR_FILE_NOT_FOUND);
    }
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(application ? application->c_str() : nullptr, line->data(), nullptr, nullptr,
                          TRUE, CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                          environment->data(), nullptr, &startup.StartupInfo, &started))
        return os_error(static_cast<int>(::GetLastError()), command.program);
    const Handle process(started.hProcess);
    ::CloseHandle(started.hThread);  // the process is all we wait for

    // Only the child holds these ends now, so the readers see the end of
    // the streams when the child (and whatever inherited them) is done.
    input->read.reset();
    output->write.reset();
    error->write.reset();

    ProcessResult result;
    std::thread readers[2];
    int thread_error = 0;
    try {
        readers[0] = std::thread([&] {
            if (reader_start) reader_start();
            drain(output->read.get(), result.standard_output);
        });
        readers[1] = std::thread([&] {
            if (reader_start) reader_start();
            drain(error->read.get(), result.standard_error);
        });
    } catch (const std::system_error& failure) {
        thread_error = failure.code().value();
        // Without a reader the child would block on a full pipe: let its
        // writes fail instead, so that it can end.
        if (!readers[0].joinable()) output->read.reset();
        error->read.reset();
    }

    input->write.reset();
    DWORD wait_error = 0;
    DWORD exit_code = 0;
    if (::WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0 ||
        !::GetExitCodeProcess(process.get(), &exit_code))
        wait_error = ::GetLastError();
    for (std::thread& reader : readers) {
        if (reader.joinable()) reader.join();
    }
    if (thread_error != 0) return IoError::from_errno(thread_error);
    if (wait_error != 0) return os_error(static_cast<int>(wait_error));
    // Windows has no death by signal: a process that was terminated or that
    // crashed still has a code (the one it was terminated with, or the
    // exception's status, such as 0xC0000005), shown as a signed number.
    result.exit_code = static_cast<int>(exit_code);
    return result;
}

std::string_view executable_suffix() { return ".exe"; }

}  // namespace runner
