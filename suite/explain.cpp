/*
 * Writes the longer explanations that follow a failure's exact message. The explain_ functions
 * first ask explaining() and give an empty string when it says no, so callers can append the
 * result without a test of their own; stopped_output and left_running_line do not ask. Text from
 * the tool passes through runner::visible_line, by way of last_lines or in_quotes. Pieces that end
 * in a line feed have it removed before they are returned, because the finished message must not
 * end with one.
 */
#include "suite/explain.hpp"

#include <system_error>

#include "runner/suite_api.hpp"
#include "suite/project_paths.hpp"
#include "suite/variables.hpp"

namespace golden {

namespace {

bool explaining() { return switch_on(explain_variable); }

// A text in quotes on one line, what a terminal hides made visible.
std::string in_quotes(std::string_view text) { return "\"" + runner::visible_line(text) + "\""; }

// Enough of a standard error to see how it ended.
constexpr std::size_t stderr_lines_shown = 10;

}  // namespace

std::string shown_golden_path(const std::filesystem::path& path) {
    // Shown as the case file of its folder is: a case folder named by
    // GOLDEN_CASES may lie anywhere.
    return shown_path_text(path);
}

std::string last_lines(std::string_view text, std::size_t lines, bool invalid_as_replacement) {
    // A final line feed ends the last line and does not start another. Only one is dropped, so
    // "one\n\n" still shows an empty last line.
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    std::size_t begin = 0;
    std::size_t end = text.size();
    // Steps back one line feed per wanted line. For "1\n2\n3\n4\n" and three lines, the feeds at
    // 5, 3 and 1 move begin to 6, 4 and then 2, where "2" starts. Running out of feeds means the
    // whole text is shown.
    for (std::size_t i = 0; i < lines; ++i) {
        // When the text starts with a line feed, end can reach 0, and end - 1 would wrap round and
        // search the whole text again.
        const std::size_t feed = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
        if (feed == std::string_view::npos) {
            begin = 0;
            break;
        }
        begin = feed + 1;
        end = feed;
    }
    std::string shown;
    // The body runs at least once, so even an empty text gives one line and the result ends in a
    // line feed. Callers rely on that when they call pop_back().
    for (std::string_view rest = text.substr(begin);;) {
        const std::size_t feed = rest.find('\n');
        runner::VisibleLineStyle style;
        style.invalid_as_replacement = invalid_as_replacement;
        shown += "  " + runner::visible_line(rest.substr(0, feed), style) + "\n";
        if (feed == std::string_view::npos) break;
        rest.remove_prefix(feed + 1);
    }
    return shown;
}

std::string stopped_output(const ToolResult& result) {
    std::string text;
    // The pairs hold pointers, so the two outputs, which may be large, are not copied.
    for (const auto& [name, bytes] : {std::pair{"output", &result.standard_output},
                                      std::pair{"error", &result.standard_error}}) {
        // Said in words, as last_lines would show an empty stream as one blank line.
        if (bytes->empty()) {
            text += "\nits standard " + std::string(name) + " was empty";
        } else {
            std::string shown = last_lines(*bytes, stderr_lines_shown);
            shown.pop_back();
            text += "\nits standard " + std::string(name) + " ended with:\n" + shown;
        }
    }
    return text;
}

std::string left_running_line(std::string_view case_name, std::size_t count) {
    return std::string(case_name) + ": stopped " + std::to_string(count) +
           (count == 1 ? " process" : " processes") + " the tool left running";
}

std::string explain_left_running(const ToolResult& result) {
    if (!explaining() || result.left_running == 0) return {};
    return "\n\nstopped before the checks: " + std::to_string(result.left_running) +
           (result.left_running == 1 ? " process" : " processes") + " the tool left running when it ended";
}

std::string explain_stdout(std::string_view expected, std::string_view actual,
                           const std::filesystem::path& golden_file) {
    if (!explaining()) return {};
    std::string diff = runner::unified_line_diff(expected, actual, shown_golden_path(golden_file),
                                                 "murl's standard output");
    // The texts must differ, as pop_back() needs a diff that is not empty.
    diff.pop_back();  // the message ends without a line feed
    return "\n\nstandard output differs from the golden file:\n" + diff;
}

std::string explain_exit_code(const ToolResult& result, std::int32_t expected,
                              const std::filesystem::path& golden_file) {
    if (!explaining()) return {};
    const std::string actual = result.exit_code ? "exited with " + std::to_string(*result.exit_code)
                                                : "ended without an exit code (killed by a signal)";
    return "\n\nmurl " + actual + "; " + shown_golden_path(golden_file) + " holds " +
           std::to_string(expected);
}

std::string explain_missing_marker(const ToolResult& result, std::string_view marker) {
    if (!explaining()) return {};
    const std::string& text = result.standard_error;
    // Handled apart, since there are no last lines to quote.
    if (text.empty()) return "\n\nstandard error does not hold " + in_quotes(marker) + "; it is empty";
    // As the message quotes standard error: bytes that are not UTF-8 as
    // U+FFFD.
    std::string shown = last_lines(text, stderr_lines_shown, true);
    shown.pop_back();  // the message ends without a line feed
    return "\n\nstandard error does not hold " + in_quotes(marker) + "; its last lines:\n" + shown;
}

std::string explain_start_failure(const ToolCommand& command) {
    if (!explaining()) return {};
    std::string text = "\n\nthe program tried: " + in_quotes(command.program);
    // A program looked up in PATH is settled first; the cases below are about a program given by
    // its path.
    if (command.search_path) return text + ", looked up in the folders of PATH";
    const std::optional<std::string> chosen = runner::env_var("MURL_BINARY");
    // The value is compared with the program, not just tested for being set, so a start of some
    // other program is not blamed on the variable.
    if (chosen && *chosen == command.program) {
        if (chosen->empty())
            return text + ", from MURL_BINARY, which is set but empty; unset it to test the "
                          "stand-in, or set it to murl's path";
        return text + ", from MURL_BINARY";
    }
    text += ", the build output";
    std::error_code error;
    // The overload with an error code does not throw, so explaining a failure can't raise a second
    // one.
    if (!std::filesystem::exists(path_from_utf8(command.program), error))
        text += ", which is not built yet; ./run builds it";
    return text;
}

std::string explain_home_failure() {
    if (!explaining()) return {};
    std::string text = "\n\nthe homes are made in ";
    std::string folder;
    for (const char* name : temp_folder_variables()) {
        // An empty value counts as unset, and the first variable with a value wins.
        if (const std::optional<std::string> value = runner::env_var(name); value && !value->empty()) {
            folder = *value;
            text += "the folder that " + std::string(name) + " names, " + in_quotes(folder);
            break;
        }
    }
    // Still empty only if no variable gave a folder; the system's own choice is named then, or the
    // fixed fallback if that can't be had.
    if (folder.empty()) {
        std::string names;
        for (const char* name : temp_folder_variables())
            names += (names.empty() ? "" : " or ") + std::string(name);
        auto temp = runner::system_temp_directory();
        folder = temp ? *temp : std::string(temp_folder_fallback());
        text += in_quotes(folder) + " (" + std::string(temp_folder_fallback()) + ", as " + names +
                " is unset or empty)";
    }
    std::error_code error;
    const auto status = std::filesystem::status(path_from_utf8(folder), error);
    // Tested before the error code, because status() may set that for a missing path too.
    if (status.type() == std::filesystem::file_type::not_found)
        return text + ", which does not exist";
    if (error) return text + ", which cannot be looked at: " + error.message();
    if (status.type() != std::filesystem::file_type::directory)
        return text + ", which is not a folder";
    // Reached by ruling out the other causes: nothing here tries to make a folder, so this holds
    // only after making a home has failed.
    return text + ", which exists but a folder cannot be made in it (not writable, or full)";
}

}  // namespace golden
