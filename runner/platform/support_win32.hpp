// Helpers shared by the Win32 halves of the platform files: the UTF-8 text
// of the program against the UTF-16 of the "W" calls, whole writes, owned
// handles and the command line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runner/io_error.hpp"

namespace runner::win32 {

// Empty when the bytes are not valid UTF-8.
std::optional<std::wstring> to_utf16(std::string_view utf8);

// Empty when the text is not valid UTF-16, such as an unpaired surrogate.
std::optional<std::string> to_utf8(std::wstring_view utf16);

// A readable form of UTF-16 text for messages, in the style of
// escape_bytes: printable ASCII as it is, every other character as the
// escaped bytes of its UTF-8, and an unpaired surrogate as \u{d800}.
std::string escape_utf16(std::wstring_view utf16);

// Writes every byte to a file, pipe or console handle (a HANDLE), or answers
// the first error. Files and pipes get the bytes unchanged; a console gets
// them as the UTF-8 text they are, whatever its code page.
Status write_all(void* handle, std::string_view bytes);

// Splits a command line into its arguments the way the C runtime does for
// main: the program name ends at the next whitespace or closing quote and
// knows no escapes; in the arguments after it, whitespace outside quotes
// separates, 2n backslashes before a quote become n and the quote opens or
// closes, 2n+1 become n and a literal quote, and "" inside quotes is a
// literal quote.
std::vector<std::wstring> split_command_line(std::wstring_view line);

// The path made absolute against the working folder (the path itself when
// the system cannot).
std::wstring full_path(const std::wstring& path);

// The form of an absolute path that is not held to MAX_PATH characters
// (\\?\C:\... or \\?\UNC\server\...), so that deep trees and long folder
// names can still be listed, read and removed; the form is kept as it is.
// Such a path takes no "." or ".." and no "/" any more, and names a file
// called like a device (CON, nul.txt) as that file.
std::wstring extended_length(const std::wstring& path);

// One argument quoted so that split_command_line gives it back unchanged.
std::wstring quote_argument(std::wstring_view argument);

// Owns a HANDLE (kept as void* so that this header needs no windows.h).
// Both null and INVALID_HANDLE_VALUE count as empty.
class Handle {
public:
    Handle() = default;
    explicit Handle(void* handle) : handle_(handle) {}
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }

    void* get() const { return handle_; }
    bool valid() const;
    void* release() { return std::exchange(handle_, nullptr); }
    void reset();

private:
    void* handle_ = nullptr;
};

// A security descriptor whose access list allows the user of this process
// everything, is handed down to everything made inside, and takes nothing
// from the parent: the counterpart of mode 0700. Empty (nullptr) when the
// process's user cannot be read.
class OwnerOnlyDescriptor {
public:
    OwnerOnlyDescriptor();
    OwnerOnlyDescriptor(const OwnerOnlyDescriptor&) = delete;
    OwnerOnlyDescriptor& operator=(const OwnerOnlyDescriptor&) = delete;
    ~OwnerOnlyDescriptor();

    // A PSECURITY_DESCRIPTOR, or nullptr.
    void* get() const { return descriptor_; }

private:
    void* descriptor_ = nullptr;
};

}  // namespace runner::win32
