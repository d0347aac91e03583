#include "suite/checks.hpp"

#include <limits>
#include <new>
#include <optional>
#include <system_error>

#include "runner/suite_api.hpp"
#include "suite/explain.hpp"
#include "suite/project_paths.hpp"
#include "suite/sandbox.hpp"
#include "suite/unexpected_error.hpp"
#include "suite/variables.hpp"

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

namespace {

// The decimal values of the bytes, ", " between them, appended in place.
void append_byte_values(std::string& to, std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) to += ", ";
        const unsigned value = static_cast<unsigned char>(bytes[i]);
        if (value >= 100) to += static_cast<char>('0' + value / 100);
        if (value >= 10) to += static_cast<char>('0' + value / 10 % 10);
        to += static_cast<char>('0' + value % 10);
    }
}

std::size_t byte_list_size(std::string_view bytes) {
    std::size_t size = 2 + (bytes.empty() ? 0 : 2 * (bytes.size() - 1));
    for (const char c : bytes) {
        const unsigned value = static_cast<unsigned char>(c);
        size += value >= 100 ? 3 : value >= 10 ? 2 : 1;
    }
    return size;
}

// Between the two parts of a cut list: ",\n[... N bytes left out ...]\n".
std::string list_cut(const runner::Excerpt& excerpt) {
    return ",\n" + runner::left_out_text(excerpt.left_out) + "\n";
}

// The byte list of an output within the excerpt limit; past it the values
// of its start and of its end, "[1, 2,\n[... N bytes left out ...]\n8, 9]".
void append_bounded_byte_list(std::string& to, const runner::Excerpt& excerpt) {
    to += '[';
    append_byte_values(to, excerpt.start);
    if (excerpt.left_out != 0) {
        to += list_cut(excerpt);
        append_byte_values(to, excerpt.end);
    }
    to += ']';
}

std::size_t bounded_byte_list_size(const runner::Excerpt& excerpt) {
    if (excerpt.left_out == 0) return byte_list_size(excerpt.start);
    // Each list's brackets counted once, for the one pair written.
    return byte_list_size(excerpt.start) + list_cut(excerpt).size() + byte_list_size(excerpt.end) - 2;
}

}  // namespace

std::string stdout_mismatch_message(std::string_view actual, std::string_view expected) {
    // Built once at its exact size: even bounded, a list is four times the
    // bytes it shows.
    constexpr std::string_view head = "assertion `left == right` failed\n  left: ";
    constexpr std::string_view middle = "\n right: ";
    const runner::Excerpt left = runner::excerpt_of(actual);
    const runner::Excerpt right = runner::excerpt_of(expected);
    std::string message;
    message.reserve(head.size() + bounded_byte_list_size(left) + middle.size() +
                    bounded_byte_list_size(right));
    message += head;
    append_bounded_byte_list(message, left);
    message += middle;
    append_bounded_byte_list(message, right);
    return message;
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
    text = runner::trim_white_space(text);
    if (text.empty()) return IntegerError::Empty;
    const bool negative = text.front() == '-';
    if (text.front() == '+' || text.front() == '-') text.remove_prefix(1);
    // A stray character is the answer however large the digits before it
    // grow, and it must not leave a second sign to the number syntax.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
        return IntegerError::InvalidDigit;
    // Only digits remain, so the number syntax can fail only by size.
    const auto parsed = runner::parse_number(text);
    const auto* magnitude = std::get_if<std::uint64_t>(&parsed);
    constexpr std::uint64_t limit = std::uint64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    if (negative) {
        if (magnitude == nullptr || *magnitude > limit) return IntegerError::TooSmall;
        return static_cast<std::int32_t>(-static_cast<std::int64_t>(*magnitude));
    }
    if (magnitude == nullptr || *magnitude >= limit) return IntegerError::TooLarge;
    return static_cast<std::int32_t>(*magnitude);
}

std::filesystem::path golden_dir() { return project_root() / "tests/golden/murl"; }

namespace {

// The longest exit-code file read: a sign, ten digits and white space
// around them fit with room to spare, and a huge file is refused unread.
constexpr std::size_t exit_code_file_limit = 64;

// A golden file is never larger than what the tool's output may be.
std::size_t golden_file_limit(const std::filesystem::path& path) {
    return path.extension() == ".exitcode" ? exit_code_file_limit
                                           : runner::ProcessCommand{}.output_limit;
}

std::string read_golden_file(const std::filesystem::path& path, bool as_text,
                             runner::SourceLocation where) {
    std::optional<runner::Expected<std::string>> read;
    try {
        read.emplace(runner::read_whole_file(utf8_text(path), golden_file_limit(path)));
    } catch (const std::bad_alloc&) {
        runner::raise_failure("Failed to read " + display_text(path) + ": out of memory", where);
    }
    auto& bytes = *read;
    if (!bytes)
        runner::raise_failure("Failed to read " + display_text(path) + ": " +
                                  bytes.error().description(),
                              where);
    if (as_text && !runner::is_valid_utf8(*bytes))
        runner::raise_failure("Failed to read " + display_text(path) +
                                  ": the file is not valid UTF-8 text",
                              where);
    return std::move(*bytes);
}

std::filesystem::path golden_path(std::string_view name, std::string_view extension) {
    return golden_dir() / (std::string(name) + std::string(extension));
}

std::filesystem::path with_extension(std::filesystem::path base, std::string_view extension) {
    return base += std::string(extension);
}

// GOLDEN_UPDATE=1: the golden files take what the tool did instead of
// failing the case on a difference. Read at every check, as the other
// variables of the suite are.
bool update_mode() { return switch_on(update_variable); }

// The golden file's bytes for an update, or nothing when there is no file
// yet. A file that is there but cannot be read fails the case as in the
// normal mode: it is no golden file to replace blindly.
std::optional<std::string> golden_bytes_for_update(const std::filesystem::path& path,
                                                   runner::SourceLocation where) {
    std::error_code error;
    const auto status = std::filesystem::symlink_status(path, error);
    if (status.type() == std::filesystem::file_type::not_found) return std::nullopt;
    return read_golden_file(path, false, where);
}

// Whether the normal mode would accept the file's text for this exit code;
// anything else (another number, no number, text that is not UTF-8) is
// rewritten in an update.
bool holds_exit_code(std::string_view text, int code) {
    if (!runner::is_valid_utf8(text)) return false;
    const auto parsed = parse_exit_code(text);
    const auto* value = std::get_if<std::int32_t>(&parsed);
    return value && *value == code;
}

// Replaces the golden file and names it on standard error, past any output
// capture: the line is for the person who asked for the update.
void update_golden_file(const std::filesystem::path& path, std::string_view bytes,
                        runner::SourceLocation where) {
    if (const auto replaced = runner::replace_file_atomically(utf8_text(path), bytes); !replaced)
        runner::raise_failure("Failed to update a golden file: " + replaced.error().description(),
                              where);
    // One write of the whole line under the stream's lock, so that the
    // lines of cases running at once never mix.
    (void)runner::write_stderr("updated " + shown_golden_path(path) + "\n");
}

}  // namespace

std::int32_t golden_exit_code(std::string_view name, runner::SourceLocation where) {
    const std::string text = read_golden_file(golden_path(name, ".exitcode"), true, where);
    const auto parsed = parse_exit_code(text);
    if (const auto* error = std::get_if<IntegerError>(&parsed))
        raise_unexpected_error(describe(*error), where);
    return std::get<std::int32_t>(parsed);
}

std::string golden_stdout(std::string_view name, runner::SourceLocation where) {
    return read_golden_file(golden_path(name, ".stdout"), false, where);
}

bool golden_update_mode() { return update_mode(); }

void check_exit_code(const ToolResult& result, std::string_view name,
                     runner::SourceLocation where) {
    check_exit_code_at(result, golden_dir() / std::string(name), name, where);
}

void check_exit_code_at(const ToolResult& result, const std::filesystem::path& base,
                        std::string_view name, runner::SourceLocation where) {
    const int actual = exit_code_of(result);
    const std::filesystem::path path = with_extension(base, ".exitcode");
    if (update_mode()) {
        const std::optional<std::string> bytes = golden_bytes_for_update(path, where);
        if (!bytes || !holds_exit_code(*bytes, actual))
            update_golden_file(path, std::to_string(actual) + "\n", where);
        return;
    }
    const std::string text = read_golden_file(path, true, where);
    const auto parsed = parse_exit_code(text);
    if (const auto* error = std::get_if<IntegerError>(&parsed))
        raise_unexpected_error(describe(*error), where);
    const std::int32_t expected = std::get<std::int32_t>(parsed);
    if (actual != expected)
        runner::raise_failure(equality_message(std::to_string(actual), std::to_string(expected),
                                               "exit code mismatch for " + std::string(name)) +
                                  explain_exit_code(result, expected, path) + explain_left_running(result),
                              where);
}

void check_stdout(const ToolResult& result, std::string_view name, runner::SourceLocation where) {
    check_stdout_at(result, golden_dir() / std::string(name), where);
}

void check_stdout_at(const ToolResult& result, const std::filesystem::path& base,
                     runner::SourceLocation where) {
    const std::filesystem::path path = with_extension(base, ".stdout");
    if (update_mode()) {
        if (golden_bytes_for_update(path, where) != result.standard_output)
            update_golden_file(path, result.standard_output, where);
        return;
    }
    const std::string expected = read_golden_file(path, false, where);
    if (result.standard_output == expected) return;
    std::string message;
    try {
        message = stdout_mismatch_message(result.standard_output, expected);
        message += explain_stdout(expected, result.standard_output, path);
        message += explain_left_running(result);
    } catch (const std::bad_alloc&) {
        runner::raise_failure("out of memory while building the standard output mismatch "
                              "message for " + shown_golden_path(path),
                              where);
    }
    runner::raise_failure(std::move(message), where);
}

void check_stderr_at(const ToolResult& result, const std::filesystem::path& base,
                     std::string_view name, runner::SourceLocation where) {
    const std::filesystem::path path = with_extension(base, ".stderr");
    if (update_mode()) {
        if (golden_bytes_for_update(path, where) != result.standard_error)
            update_golden_file(path, result.standard_error, where);
        return;
    }
    const std::string expected = read_golden_file(path, false, where);
    if (result.standard_error != expected)
        runner::raise_failure(equality_message(stderr_text(result), runner::excerpt_text(expected),
                                               "standard error mismatch for " + std::string(name)) +
                                  explain_left_running(result),
                              where);
}

void check_stderr_contains(const ToolResult& result, std::string_view marker,
                           std::string_view prefix, runner::SourceLocation where) {
    if (stderr_holds(result, marker)) return;
    std::string message(prefix);
    message += stderr_text(result);
    message += explain_missing_marker(result, marker);
    message += explain_left_running(result);
    runner::raise_failure(std::move(message), where);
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
