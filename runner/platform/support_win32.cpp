/*
 * Carries the program's UTF-8 text across to the wide-character Win32 calls and back, and wraps
 * the resources those calls hand out. Conversions are strict and answer empty on malformed text,
 * while console output replaces bad bytes instead. Writes go out in pieces until nothing is left
 * or a call fails, and a failed call's error code becomes an IoError whose message ends in the
 * code's number. Path and descriptor helpers report no error: they fall back to the given path or
 * to a null descriptor.
 */
#include "runner/platform/support_win32.hpp"

#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <vector>

#include "runner/platform/command_line.hpp"
#include "runner/text/escape.hpp"

namespace runner {

namespace win32 {

// Converts in two calls: the first, given no buffer, only measures, and the second fills a string
// of that size. Empty text is answered beforehand because the system call rejects a length of
// zero, which would look like invalid input. Lengths above INT_MAX are refused since the call
// counts in int.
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

std::string escape_utf16(std::wstring_view utf16) {
    std::string shown;
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        const wchar_t unit = utf16[i];
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
        // The bounds test comes first, so a high surrogate at the very end counts as unpaired. A
        // low surrogate that the loop reaches by itself is unpaired too, because a proper pair is
        // consumed in one step.
        const bool paired = high && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
                            utf16[i + 1] <= 0xDFFF;
        if ((high && !paired) || low) {
            append_code_point_escape(shown, static_cast<char32_t>(unit));
            continue;
        }
        const std::size_t length = paired ? 2 : 1;
        shown += escape_bytes(to_utf8(utf16.substr(i, length)).value_or(std::string()));
        // Skips the second half of a pair: D83D DE00 has length 2, so i moves on by 1 here and by
        // 1 more in the loop.
        i += length - 1;
    }
    return shown;
}

std::vector<std::wstring> split_command_line(std::wstring_view line) {
    std::vector<std::wstring> arguments;
    std::size_t at = 0;
    // Past the end this gives a null character, which is neither blank, quote nor backslash, so
    // the scanning loops stop without bounds checks of their own.
    const auto peek = [&](std::size_t offset = 0) -> wchar_t {
        return at + offset < line.size() ? line[at + offset] : L'\0';
    };
    const auto blank = [](wchar_t c) { return c == L' ' || c == L'\t'; };

    // The program name: a path, in which backslashes are separators and a
    // quote cannot occur, so there is nothing to escape.
    std::wstring program;
    if (peek() == L'"') {
        ++at;
        while (at < line.size() && peek() != L'"') program += line[at++];
        if (peek() == L'"') ++at;
    } else {
        while (at < line.size() && !blank(peek())) program += line[at++];
    }
    // Added even when empty, so the result has at least one element, also for an empty line.
    arguments.push_back(std::move(program));

    for (;;) {
        while (blank(peek())) ++at;
        // Tested after the blanks are skipped, so trailing blanks add no empty argument, while a
        // written "" still does.
        if (at >= line.size()) break;
        std::wstring argument;
        bool quoted = false;
        for (;;) {
            std::size_t backslashes = 0;
            while (peek() == L'\\') {
                ++at;
                ++backslashes;
            }
            bool copy = true;
            if (peek() == L'"') {
                if (backslashes % 2 == 0) {
                    if (quoted && peek(1) == L'"') {
                        ++at;  // "" inside quotes: the second one is taken as it is
                    } else {
                        copy = false;
                        quoted = !quoted;
                    }
                }
                backslashes /= 2;
            }
            // Backslashes not followed by a quote were not halved, so C:\dir keeps its own.
            argument.append(backslashes, L'\\');
            if (at >= line.size() || (!quoted && blank(peek()))) break;
            if (copy) argument += line[at];
            ++at;
        }
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

std::wstring full_path(const std::wstring& path) {
    // The measuring call counts the terminating null, the filling call does not: C:\a needs 5 and
    // then returns 4. A second result of 5 or more means the path outgrew the buffer in between,
    // for example because the working folder changed, and the original path is returned.
    const DWORD needed = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return path;
    std::wstring full(needed, L'\0');
    const DWORD length = ::GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed) return path;
    full.resize(length);
    return full;
}

std::wstring extended_length(const std::wstring& path) {
    std::wstring full = full_path(path);
    if (full.starts_with(LR"(\\?\)")) return full;
    if (full.starts_with(LR"(\\)")) return LR"(\\?\UNC\)" + full.substr(2);
    if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') return LR"(\\?\)" + full;
    return full;
}

std::wstring quote_argument(std::wstring_view argument) { return quote_command_line_argument(argument); }

// Builds the descriptor from the user's SID written as text. Each early return leaves descriptor_
// null, which is what get() then reports.
OwnerOnlyDescriptor::OwnerOnlyDescriptor() {
    HANDLE raw_token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw_token)) return;
    const Handle token(raw_token);
    DWORD size = 0;
    (void)::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    // Rounds the byte count up to whole DWORDs and adds one, so 45 bytes get 13 DWORDs. The extra
    // one also keeps the buffer non-empty when the measuring call gave no size.
    std::vector<DWORD> user((size + sizeof(DWORD) - 1) / sizeof(DWORD) + 1);  // DWORDs keep it aligned
    if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, user.data(), size, &size)) return;
    wchar_t* sid = nullptr;
    if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid)) return;
    // P: protected from what the parent hands down; OICI: handed down to
    // files and folders inside; FA: all access.
    const std::wstring text = L"D:P(A;OICI;FA;;;" + std::wstring(sid) + L")";
    ::LocalFree(sid);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &descriptor,
                                                               nullptr))
        descriptor_ = descriptor;
}

OwnerOnlyDescriptor::~OwnerOnlyDescriptor() {
    // The conversion call allocated the descriptor with LocalAlloc, so LocalFree must release it.
    if (descriptor_ != nullptr) ::LocalFree(descriptor_);
}

bool Handle::valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }

// Clearing the member makes a repeated reset, or the destructor after one, do nothing.
void Handle::reset() {
    if (valid()) ::CloseHandle(handle_);
    handle_ = nullptr;
}

namespace {

// A console takes bytes in its output code page, which is seldom UTF-8:
// the text goes to it as UTF-16 instead, which it shows whatever its code
// page, and the code page the user chose stays as it is. Bytes that are not
// UTF-8 show as U+FFFD. Pieces end between characters; a character split
// between two calls shows as U+FFFD, and this program writes whole texts.
Status write_console(HANDLE console, std::string_view bytes) {
    constexpr std::size_t max_piece = 16384;
    std::wstring wide;
    while (!bytes.empty()) {
        // If a three-byte character starts at byte 16383, the cut at 16384 lands on a continuation
        // byte and moves back to 16383, leaving the character whole for the next piece. Three
        // steps suffice, as a UTF-8 character has at most three continuation bytes.
        std::size_t piece = std::min(bytes.size(), max_piece);
        // Back to the start of the character the cut would split, if any.
        for (std::size_t back = 0; piece < bytes.size() && back < 3 &&
                                   (static_cast<unsigned char>(bytes[piece]) & 0xC0) == 0x80;
             ++back)
            --piece;
        const int in_size = static_cast<int>(piece);
        const int size = ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), in_size, nullptr, 0);
        if (size <= 0) return IoError::from_win32(::GetLastError());
        wide.resize(static_cast<std::size_t>(size));
        (void)::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), in_size, wide.data(), size);
        std::wstring_view left = wide;
        while (!left.empty()) {
            DWORD written = 0;
            if (!::WriteConsoleW(console, left.data(), static_cast<DWORD>(left.size()), &written,
                                 nullptr))
                return IoError::from_win32(::GetLastError());
            if (written == 0) return IoError("failed to write whole buffer");
            // Counts UTF-16 units, not bytes; the UTF-8 input advances only after the whole
            // converted piece is written.
            left.remove_prefix(written);
        }
        bytes.remove_prefix(piece);
    }
    return {};
}

}  // namespace

Status write_all(void* handle, std::string_view bytes) {
    DWORD mode = 0;
    // GetConsoleMode succeeds only on console handles, so it serves as the test for one.
    if (::GetConsoleMode(handle, &mode)) return write_console(handle, bytes);
    // WriteFile counts in DWORDs; larger texts go in pieces.
    constexpr std::size_t max_piece = 1u << 30;
    while (!bytes.empty()) {
        const DWORD piece = static_cast<DWORD>(std::min(bytes.size(), max_piece));
        DWORD written = 0;
        if (!::WriteFile(handle, bytes.data(), piece, &written, nullptr))
            return IoError::from_win32(::GetLastError());
        // A handle that takes nothing would otherwise keep us here forever.
        if (written == 0) return IoError("failed to write whole buffer");
        // A write may take less than the piece offered, so only what was written is dropped and
        // the rest is tried again.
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

// The system allocates the message buffer, which the unique_ptr releases with LocalFree. Inserts
// are ignored because there are no arguments to fill them. For a code without a message the buffer
// stays null, the view is empty, and the text becomes "Unknown error" followed by the code.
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
