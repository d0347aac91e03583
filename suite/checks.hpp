// The golden files and the checks a case makes, with their exact messages.
// Every failing check fails the case at the caller's source position.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "runner/suite_api.hpp"
#include "suite/tool.hpp"

namespace golden {

// "assertion `left == right` failed[: note]\n  left: L\n right: R".
std::string equality_message(std::string_view left, std::string_view right,
                             std::optional<std::string_view> note = std::nullopt);

// Bytes as the list of their decimal values: "[111, 107]", "[]".
std::string byte_list(std::string_view bytes);

// equality_message(byte_list(actual), byte_list(expected)), built at its
// exact size in one string; an output past runner::excerpt_limit shows the
// values of its start and end, "[1, 2,\n[... N bytes left out ...]\n8, 9]".
std::string stdout_mismatch_message(std::string_view actual, std::string_view expected);

enum class IntegerError { Empty, InvalidDigit, TooLarge, TooSmall };
std::string_view describe(IntegerError error);

// The exit-code file syntax: Unicode whitespace trimmed at both ends, an
// optional sign, ASCII digits, within the signed 32-bit range.
std::variant<std::int32_t, IntegerError> parse_exit_code(std::string_view text);

// project_root/tests/golden/murl.
std::filesystem::path golden_dir();

// The expected exit code from golden_dir/NAME.exitcode, read afresh.
std::int32_t golden_exit_code(std::string_view name,
                              runner::SourceLocation where = runner::SourceLocation::current());

// The exact expected standard output from golden_dir/NAME.stdout.
std::string golden_stdout(std::string_view name,
                          runner::SourceLocation where = runner::SourceLocation::current());

// The exit code against NAME.exitcode, noted "exit code mismatch for NAME".
// With GOLDEN_UPDATE=1 a file that does not hold this exit code, or none,
// is replaced by its decimal text and a line feed instead, and named on
// standard error as "updated tests/golden/murl/NAME.exitcode".
void check_exit_code(const ToolResult& result, std::string_view name,
                     runner::SourceLocation where = runner::SourceLocation::current());

// Standard output byte for byte against NAME.stdout. With GOLDEN_UPDATE=1
// a file that differs, or none, is replaced by the output, as above.
void check_stdout(const ToolResult& result, std::string_view name,
                  runner::SourceLocation where = runner::SourceLocation::current());

// GOLDEN_UPDATE=1: the checks of golden files write what the tool did.
bool golden_update_mode();

// The same checks against the golden files at base + ".exitcode",
// ".stdout" and ".stderr" (the exact standard error, compared as bytes and
// noted "standard error mismatch for NAME").
void check_exit_code_at(const ToolResult& result, const std::filesystem::path& base,
                        std::string_view name, runner::SourceLocation where);
void check_stdout_at(const ToolResult& result, const std::filesystem::path& base,
                     runner::SourceLocation where);
void check_stderr_at(const ToolResult& result, const std::filesystem::path& base,
                     std::string_view name, runner::SourceLocation where);

// Fails with prefix + stderr_text (the whole standard error, up to the
// excerpt limit) unless standard error holds marker.
void check_stderr_contains(const ToolResult& result, std::string_view marker,
                           std::string_view prefix,
                           runner::SourceLocation where = runner::SourceLocation::current());

// Fails with "assertion failed: " + condition unless something (a file or
// a directory) is at path.
void check_exists(const std::filesystem::path& path, std::string_view condition,
                  runner::SourceLocation where = runner::SourceLocation::current());

}  // namespace golden
