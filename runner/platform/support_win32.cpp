#include "runner/platform/support_win32.hpp"

#include <windows.h>

#include <algorithm>
#include <climits>
#include <memory>

namespace runner {

namespace win32 {

std::optional<std::wstring> to_utf16(std::string_view utf8) {
    if (utf8.empty()) return std::wstring();
    if (utf8.size() > INT_MAX) return std::nullopt;
    const int in_size = static_cast<int>(utf8.size());
    const int size = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), in_size,
                                           nullptr, 0);
    if (size <= 0) return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), in_size, wide.data(),
                              size) != size)
        return std::nullopt;
    return wide;
}

std::optional<std::string> to_utf8(std::wstring_view utf16) {
    if (utf16.empty()) return std::string();
    if (utf16.size() > INT_MAX) return std::nullopt;
    const int in_size = static_cast<int>(utf16.size());
    const int size = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), in_size,
                                           nullptr, 0, nullptr, nullptr);
    if (size <= 0) return std::nullopt;
    std::string text(static_cast<std::size_t>(size), '\0');
    if (::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), in_size, text.data(),
                              size, nullptr, nullptr) != size)
        return std::nullopt;
    return text;
}

Status write_all(void* handle, std::string_view bytes) {
    // WriteFile counts in DWORDs; larger texts go in pieces.
    constexpr std::size_t max_piece = 1u << 30;
    while (!bytes.empty()) {
        const DWORD piece = static_cast<DWORD>(std::min(bytes.size(), max_piece));
        DWORD written = 0;
        if (!::WriteFile(handle, bytes.data(), piece, &written, nullptr))
            return IoError::from_win32(::GetLastError());
        // A handle that takes nothing would otherwise keep us here forever.
        if (written == 0) return IoError("failed to write whole buffer");
        bytes.remove_prefix(written);
    }
    return {};
}

}  // namespace win32

namespace {
struct LocalFreeDeleter {
    void operator()(wchar_t* text) const { ::LocalFree(text); }
};
}  // namespace

IoError IoError::from_win32(unsigned long error_code) {
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error_code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    const std::unique_ptr<wchar_t, LocalFreeDeleter> owner(buffer);
    std::wstring_view wide(buffer, buffer == nullptr ? 0 : length);
    // System messages end with a line break, which has no place in one line.
    while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L' '))
        wide.remove_suffix(1);
    std::optional<std::string> message = win32::to_utf8(wide);
    if (!message || message->empty()) message = "Unknown error";
    return IoError(*message + " (os error " + std::to_string(error_code) + ")");
}

}  // namespace runner
