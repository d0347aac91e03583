#include "runner/platform/terminal_host.hpp"

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

namespace runner::terminal_host {

namespace {

IoError last_error() {
    return IoError("os error " + std::to_string(static_cast<unsigned long>(::GetLastError())));
}

std::optional<std::wstring> widen(const std::string& utf8) {
    if (utf8.empty()) return std::wstring();
    const int size = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                           static_cast<int>(utf8.size()), nullptr, 0);
    if (size <= 0) return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                          static_cast<int>(utf8.size()), wide.data(), size);
    return wide;
}

std::optional<std::string> narrow(const std::wstring& wide) {
    if (wide.empty()) return std::string();
    const int size = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(),
                                           static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                           nullptr);
    if (size <= 0) return std::nullopt;
    std::string utf8(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(),
                          static_cast<int>(wide.size()), utf8.data(), size, nullptr, nullptr);
    return utf8;
}

class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
    }
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

}  // namespace

std::optional<std::string> environment_variable(const char* name) {
    const auto wide_name = widen(name);
    if (!wide_name) return std::nullopt;
    ::SetLastError(ERROR_SUCCESS);
    const DWORD needed = ::GetEnvironmentVariableW(wide_name->c_str(), nullptr, 0);
    if (needed == 0) {
        if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
    }
    std::wstring value(needed, L'\0');
    const DWORD length = ::GetEnvironmentVariableW(wide_name->c_str(), value.data(), needed);
    if (length >= needed) return std::nullopt;  // changed between the two calls
    value.resize(length);
    return narrow(value);
}

std::optional<std::string> home_directory() {
    if (auto home = environment_variable("USERPROFILE"); home && !home->empty()) return home;
    return std::nullopt;
}

bool path_exists(const std::string& path) {
    const auto wide = widen(path);
    return wide && ::GetFileAttributesW(wide->c_str()) != INVALID_FILE_ATTRIBUTES;
}

Expected<std::string> read_file_prefix(const std::string& path, std::size_t max_bytes) {
    const auto wide = widen(path);
    if (!wide) return IoError("path not valid UTF-8");
    // Handles are not inherited by children unless asked for.
    const Handle file(::CreateFileW(wide->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) return last_error();
    if (::GetFileType(file.get()) != FILE_TYPE_DISK) return IoError("not a regular file");

    std::string bytes(max_bytes, '\0');
    std::size_t filled = 0;
    while (filled < max_bytes) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(max_bytes - filled, 1u << 20));
        DWORD read = 0;
        if (!::ReadFile(file.get(), bytes.data() + filled, chunk, &read, nullptr))
            return last_error();
        if (read == 0) break;
        filled += read;
    }
    bytes.resize(filled);
    return bytes;
}

}  // namespace runner::terminal_host
