// Helpers shared by the Win32 halves of the platform files: the UTF-8 text
// of the program against the UTF-16 of the "W" calls, and whole writes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "runner/io_error.hpp"

namespace runner::win32 {

// Empty when the bytes are not valid UTF-8.
std::optional<std::wstring> to_utf16(std::string_view utf8);

// Empty when the text is not valid UTF-16, such as an unpaired surrogate.
std::optional<std::string> to_utf8(std::wstring_view utf16);

// Writes every byte to a file, pipe or console handle (a HANDLE), or answers
// the first error.
Status write_all(void* handle, std::string_view bytes);

}  // namespace runner::win32
