#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "murl/platform.hpp"

namespace murl {

// The C runtime opens the standard streams in text mode, which writes \r\n
// for \n and ends input at a Ctrl-Z byte.
void use_binary_streams() {
    (void)_setmode(_fileno(stdin), _O_BINARY);
    (void)_setmode(_fileno(stdout), _O_BINARY);
    (void)_setmode(_fileno(stderr), _O_BINARY);
}

// From the wide environment: the narrow one is in the ANSI code page, which
// cannot show every path.
std::filesystem::path environment_path(const char* name) {
    const std::string narrow_name(name);
    const std::wstring wide_name(narrow_name.begin(), narrow_name.end());  // names are ASCII
    const wchar_t* value = _wgetenv(wide_name.c_str());
    return value != nullptr ? std::filesystem::path(value) : std::filesystem::path();
}

}  // namespace murl
