#include "suite/checks.hpp"

#include <limits>
#include <system_error>

#include "runner/platform/file_read.hpp"
#include "suite/sandbox.hpp"
#include "suite/text.hpp"

namespace golden {

std::string equality_message(std::string_view left, std::string_view right,
                             std::optional<std::string_view> note) {
    std::string message = "assertion `left == right` failed";
    if (note) message += ": " + std::string(*note);
    return message + "\n  left: " + std::string(left) + "\n right: " + std::string(right);
}

std::string byte_list(std::string_view bytes) {
    std::string list = "[";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) list += ", ";
        list += std::to_string(static_cast<unsigned char>(bytes[i]));
    }
    return list + "]";
}

std::string unexpected_error_message(std::string_view diagnostic) {
    return "an operation returned an error where success was required: " +
           std::string(diagnostic);
}

void raise_unexpected_error(std::string_view diagnostic, runner::SourceLocation where) {
    runner::raise_failure(unexpected_error_message(diagnostic), where);
}

std::string_view describe(IntegerError error) {
    switch (error) {
        case IntegerError::Empty: return "invalid integer: empty text";
        case IntegerError::InvalidDigit: return "invalid integer: invalid digit";
        case IntegerError::TooLarge: return "invalid integer: number too large";
        case IntegerError::TooSmall: return "invalid integer: number too small";
    }
    return "invalid integer";
}

std::variant<std::int32_t, IntegerError> parse_exit_code(std::string_view text) {
    text = trim_unicode_whitespace(text);
    if (text.empty()) return IntegerError::Empty;
    const bool negative = text.front() == '-';
    if (text.front() == '+' || text.front() == '-') text.remove_prefix(1);
    if (text.empty()) return IntegerError::InvalidDigit;
    for (char c : text) {
        if (c < '0' || c > '9') return IntegerError::InvalidDigit;
    }
    // The magnitude is gathered in a wider type and stops growing once it is
    // past every 32-bit value, so that any number of digits is safe.
    constexpr std::int64_t limit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    std::int64_t magnitude = 0;
    for (char c : text) {
        magnitude = magnitude * 10 + (c - '0');
        if (magnitude > limit) break;
    }
    if (negative) {
        if (magnitude > limit) return IntegerError::TooSmall;
        return static_cast<std::int32_t>(-magnitude);
    }
    if (magnitude >= limit) return IntegerError::TooLarge;
    return static_cast<std::int32_t>(magnitude);
}

std::filesystem::path golden_dir() { return project_root() / "tests/golden/murl"; }

namespace {

std::string read_golden_file(const std::filesystem::path& path, bool as_text,
                             runner::SourceLocation where) {
    auto bytes = runner::read_whole_file(utf8_text(path));
    if (!bytes)
        runner::raise_failure("Failed to read " + display_text(path) + ": " +
                                  bytes.error().description(),
                              where);
    if (as_text && !is_valid_utf8(*bytes))
        runner::raise_failure("Failed to read " + display_text(path) +
                                  ": the file is not valid UTF-8 text",
                              where);
    return std::move(*bytes);
}

}  // namespace

std::int32_t golden_exit_code(std::string_view name, runner::SourceLocation where) {
    const std::string text =
        read_golden_file(golden_dir() / (std::string(name) + ".exitcode"), true, where);
    const auto parsed = parse_exit_code(text);
    if (const auto* error = std::get_if<IntegerError>(&parsed))
        raise_unexpected_error(describe(*error), where);
    return std::get<std::int32_t>(parsed);
}

std::string golden_stdout(std::string_view name, runner::SourceLocation where) {
    return read_golden_file(golden_dir() / (std::string(name) + ".stdout"), false, where);
}

void check_exit_code(const ToolResult& result, std::string_view name,
                     runner::SourceLocation where) {
    const std::int32_t expected = golden_exit_code(name, where);
    const int actual = exit_code_of(result);
    if (actual != expected)
        runner::raise_failure(equality_message(std::to_string(actual), std::to_string(expected),
                                               "exit code mismatch for " + std::string(name)),
                              where);
}

void check_stdout(const ToolResult& result, std::string_view name, runner::SourceLocation where) {
    const std::string expected = golden_stdout(name, where);
    if (result.standard_output != expected)
        runner::raise_failure(equality_message(byte_list(result.standard_output),
                                               byte_list(expected)),
                              where);
}

void check_stderr_contains(const ToolResult& result, std::string_view marker,
                           std::string_view prefix, runner::SourceLocation where) {
    const std::string text = stderr_text(result);
    if (text.find(marker) == std::string::npos)
        runner::raise_failure(std::string(prefix) + text, where);
}

void check_exists(const std::filesystem::path& path, std::string_view condition,
                  runner::SourceLocation where) {
    std::error_code ignored;
    // A case writes its paths with "/"; a home in the extended-length form
    // (\\?\..., for a long temporary folder) takes only the system's own
    // separator.
    if (!std::filesystem::exists(std::filesystem::path(path).make_preferred(), ignored))
        runner::raise_failure("assertion failed: " + std::string(condition), where);
}

}  // namespace golden
