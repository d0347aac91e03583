/*
 * Checks the text os_error builds for Win32 codes, with and without a path, including two codes
 * that share a kind and one that falls to "Other".
 */
#include "runner/platform/os_error.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace runner {
namespace {

TEST(OsError, GivesKindSystemMessageCodeAndPath) {
    const struct {
        int code;
        const char* kind;
    } cases[] = {
        {ERROR_FILE_NOT_FOUND, "NotFound"},       {ERROR_PATH_NOT_FOUND, "NotFound"},
        {ERROR_ACCESS_DENIED, "PermissionDenied"}, {ERROR_ALREADY_EXISTS, "AlreadyExists"},
        {ERROR_BAD_EXE_FORMAT, "ExecFormatError"}, {ERROR_DIR_NOT_EMPTY, "DirectoryNotEmpty"},
        {ERROR_BROKEN_PIPE, "BrokenPipe"},         {ERROR_SHARING_VIOLATION, "ResourceBusy"},
        {ERROR_INVALID_FUNCTION, "Other"},
    };
    for (const auto& [code, kind] : cases) {
        // The system's message depends on its language, so the expected text is taken from
        // from_win32 instead of being spelled out.
        const std::string message = IoError::from_win32(static_cast<DWORD>(code)).description();
        EXPECT_EQ(os_error(code).description(), std::string(kind) + ": " + message);
        EXPECT_EQ(os_error(code, "C:\\x y").description(), std::string(kind) + ": " + message + ", path: C:\\x y");
    }
}

}  // namespace
}  // namespace runner
