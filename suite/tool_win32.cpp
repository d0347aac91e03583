/*
 * Gives installation help when the missing program is exactly `bash`, and empty text for any other
 * path.
 */
#include "suite/tool.hpp"

namespace golden {

std::string_view install_advice(const std::filesystem::path& program) {
    if (program != "bash") return {};
    return "; the shell cases need bash on PATH: install Git for Windows or MSYS2 and add the "
           "folder that holds its bash.exe to PATH";
}

}  // namespace golden
