// The case file format. Every problem names the line it is on, and the
// first one found is the one the case fails with.
#include "suite/case_file.hpp"

#include <algorithm>
#include <initializer_list>
#include <system_error>
#include <utility>

// Parse errors come back as values, as every other error of the program.
#define TOML_EXCEPTIONS 0
#include <toml++/toml.h>

#include "runner/suite_api.hpp"
#include "suite/case_file_folder.hpp"
#include "suite/project_paths.hpp"

namespace golden {

namespace {

// The code points that would break a report line apart or act on a
// terminal: the C0 and C1 controls, DEL, and the line and paragraph
// separators.
bool is_control(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

// The text with each control shown as \u{..}, and a backslash too when
// `backslash`: so escaped, two different texts stay different.
std::string controls_escaped(std::string_view text, bool backslash) {
    std::string shown;
    shown.reserve(text.size());
    while (!text.empty()) {
        const runner::Utf8Sequence sequence = runner::decode_utf8(text);
        if (sequence.valid && (is_control(sequence.code_point) || (backslash && sequence.code_point == U'\\')))
            runner::append_code_point_escape(shown, sequence.code_point);
        else
            shown.append(text.substr(0, sequence.length));
        text.remove_prefix(sequence.length);
    }
    return shown;
}

bool holds_control(std::string_view text) {
    while (!text.empty()) {
        const runner::Utf8Sequence sequence = runner::decode_utf8(text);
        if (sequence.valid && is_control(sequence.code_point)) return true;
        text.remove_prefix(sequence.length);
    }
    return false;
}

struct Problem {
    std::uint32_t line = 1;
    std::string text;
};

std::uint32_t line_of(const toml::node& node) {
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(node.source().begin.line));
}

// Only the keys the format knows: a misspelt key would otherwise be a
// check silently not made.
std::optional<Problem> only_known_keys(const toml::table& table,
                                       std::initializer_list<std::string_view> known,
                                       std::string_view where) {
    for (auto&& [key, value] : table) {
        if (std::find(known.begin(), known.end(), key.str()) == known.end())
            return Problem{line_of(value), "unknown key `" + controls_escaped(key.str(), false) +
                                               "`" + std::string(where)};
    }
    return std::nullopt;
}

std::optional<Problem> read_string(const toml::table& table, std::string_view key,
                                   std::string& into) {
    const toml::node* node = table.get(key);
    if (node == nullptr) return std::nullopt;
    const auto* text = node->as_string();
    if (text == nullptr) return Problem{line_of(*node), "`" + std::string(key) + "` must be a string"};
    into = text->get();
    return std::nullopt;
}

std::optional<Problem> read_start(const toml::table& table, std::uint32_t table_line,
                                  CaseStart& into) {
    const toml::node* node = table.get("args");
    if (node == nullptr) return Problem{table_line, "`args` is missing: the tool's arguments, as a list of strings"};
    into.line = line_of(*node);
    const auto* list = node->as_array();
    if (list == nullptr) return Problem{into.line, "`args` must be a list of strings"};
    for (const toml::node& argument : *list) {
        const auto* text = argument.as_string();
        if (text == nullptr) return Problem{line_of(argument), "`args` must be a list of strings"};
        if (text->get().find('\0') != std::string::npos)
            return Problem{line_of(argument),
                           "`args` holds a NUL character, which no argument of a process can carry"};
        into.arguments.push_back(text->get());
    }
    return read_string(table, "stdin", into.standard_input);
}

std::optional<Problem> read_steps(const toml::table& table, std::vector<CaseStep>& into) {
    const toml::node* node = table.get("before");
    if (node == nullptr) return std::nullopt;
    const auto* steps = node->as_array();
    if (steps == nullptr || !steps->is_array_of_tables())
        return Problem{line_of(*node), "`before` must be tables written [[before]]"};
    for (const toml::node& entry : *steps) {
        const toml::table& step_table = *entry.as_table();
        if (auto problem = only_known_keys(step_table, {"args", "stdin", "exit"}, " in [[before]]"))
            return problem;
        CaseStep& step = into.emplace_back();
        if (auto problem = read_start(step_table, line_of(entry), step)) return problem;
        if (const toml::node* exit = step_table.get("exit")) {
            if (const auto* code = exit->as_integer();
                code != nullptr && code->get() >= INT32_MIN && code->get() <= INT32_MAX)
                step.exit_code = static_cast<int>(code->get());
            else if (const auto* any = exit->as_string(); any != nullptr && any->get() == "any")
                step.exit_code = std::nullopt;
            else
                return Problem{line_of(*exit), "`exit` must be an exit code or \"any\""};
        }
    }
    return std::nullopt;
}

// Why a path a case names in the home could name something else, or
// nothing. A path is relative, "/" between its parts, and leaves the home
// nowhere; it means the same on every system, so what Windows reads
// otherwise (a drive, a stream, a device, a name whose trailing dots and
// blanks it drops) is refused everywhere.
std::optional<std::string> home_path_problem(std::string_view path) {
    if (path.front() == '/' || path.front() == '\\' ||
        (path.size() >= 2 && path[1] == ':' && ((path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z')))
        return "`path` must be relative to the home, not absolute";
    if (path.find('\\') != std::string_view::npos)
        return "`path` must separate its parts with `/`, not with a backslash";
    for (const char c : path)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return "`path` must not hold control characters";
    if (const std::size_t at = path.find_first_of("<>:\"|?*"); at != std::string_view::npos)
        return "`path` holds `" + std::string(1, path[at]) +
               "`, which a file name on Windows cannot hold";
    for (std::string_view rest = path;;) {
        const std::size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        if (part == "..") return "`path` must not hold a `..` part, which would leave the home";
        if (part.empty() || part == ".")
            return "`path` must not hold empty or `.` parts (`//`, `/./` or a `/` at its end)";
        if (part.back() == '.' || part.back() == ' ')
            return "`path` part `" + std::string(part) +
                   "` ends in a dot or a blank, which Windows drops from a file name";
        // Windows takes these names, with any extension, for its devices.
        std::string base(part.substr(0, part.find('.')));
        while (!base.empty() && base.back() == ' ') base.pop_back();
        std::transform(base.begin(), base.end(), base.begin(),
                       [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c; });
        const bool numbered = (base.starts_with("COM") || base.starts_with("LPT")) &&
                              ((base.size() == 4 && base[3] >= '0' && base[3] <= '9') ||
                               base == base.substr(0, 3) + "\xC2\xB9" || base == base.substr(0, 3) + "\xC2\xB2" ||
                               base == base.substr(0, 3) + "\xC2\xB3");
        if (numbered || base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" ||
            base == "CONIN$" || base == "CONOUT$")
            return "`path` part `" + std::string(part) +
                   "` is a device name on Windows (CON, PRN, AUX, NUL, COM0 to COM9, LPT0 to LPT9), "
                   "not a file";
        if (slash == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(slash + 1);
    }
}

std::optional<Problem> read_files(const toml::table& table, std::vector<ExpectedHomeFile>& into) {
    const toml::node* node = table.get("files");
    if (node == nullptr) return std::nullopt;
    const auto* files = node->as_array();
    if (files == nullptr || !files->is_array_of_tables())
        return Problem{line_of(*node), "`files` must be tables written [[files]]"};
    for (const toml::node& entry : *files) {
        const toml::table& file_table = *entry.as_table();
        if (auto problem = only_known_keys(file_table, {"path", "content"}, " in [[files]]"))
            return problem;
        ExpectedHomeFile& file = into.emplace_back();
        file.line = line_of(entry);
        if (auto problem = read_string(file_table, "path", file.path)) return problem;
        if (file.path.empty())
            return Problem{file.line, "`path` is missing: a path relative to the home"};
        if (auto problem = home_path_problem(file.path))
            return Problem{line_of(*file_table.get("path")), std::move(*problem)};
        if (file_table.contains("content")) {
            std::string content;
            if (auto problem = read_string(file_table, "content", content)) return problem;
            file.content = std::move(content);
        }
    }
    return std::nullopt;
}

std::optional<Problem> read_case(const toml::table& table, CaseFile& into) {
    if (auto problem = only_known_keys(table, {"description", "args", "stdin", "env", "before",
                                               "stdout", "stderr_contains", "files"},
                                       ""))
        return problem;
    if (auto problem = read_string(table, "description", into.description)) return problem;
    if (auto problem = read_start(table, 1, into.start)) return problem;
    into.line = into.start.line;
    if (const toml::node* node = table.get("env")) {
        const auto* variables = node->as_table();
        if (variables == nullptr) return Problem{line_of(*node), "`env` must be a table of strings"};
        for (auto&& [key, value] : *variables) {
            const auto* text = value.as_string();
            if (text == nullptr)
                return Problem{line_of(value), "`env` must be a table of strings"};
            const std::string_view name = key.str();
            if (name.empty() || name.find_first_of(std::string_view("=\0", 2)) != std::string_view::npos)
                return Problem{line_of(value), "`env` name " + runner::quoted_form(name) +
                                                   " cannot name an environment variable: a name "
                                                   "must not be empty or hold `=` or a NUL character"};
            if (text->get().find('\0') != std::string::npos)
                return Problem{line_of(value), "`env` value of " + controls_escaped(name, false) +
                                                   " holds a NUL character, which no environment "
                                                   "variable can carry"};
            into.environment.emplace_back(std::string(name), text->get());
        }
    }
    if (auto problem = read_steps(table, into.steps)) return problem;
    if (const toml::node* node = table.get("stdout")) {
        const auto* mode = node->as_string();
        if (mode == nullptr || (mode->get() != "exact" && mode->get() != "ignore"))
            return Problem{line_of(*node), "`stdout` must be \"exact\" or \"ignore\""};
        into.check_stdout = mode->get() == "exact";
    }
    if (const toml::node* node = table.get("stderr_contains")) {
        const auto* list = node->as_array();
        if (list == nullptr) return Problem{line_of(*node), "`stderr_contains` must be a list of strings"};
        std::vector<std::string> markers;
        for (const toml::node& marker : *list) {
            const auto* text = marker.as_string();
            if (text == nullptr)
                return Problem{line_of(marker), "`stderr_contains` must be a list of strings"};
            markers.push_back(text->get());
        }
        into.stderr_markers = std::move(markers);
    }
    return read_files(table, into.files);
}

const std::string too_large_problem = "the file is larger than 1 MiB (" +
                                      std::to_string(max_case_file_size) +
                                      " bytes), the most a case file may hold";

// What the text holds that the parser must not see, found before it does.
// The parser recurses once for each level of tables, and one key of a few
// hundred thousand dotted parts would overflow the stack: levels are
// counted (an open array or inline table, a part of a table header or of a
// dotted key) and more than max_case_file_nesting refused. The parser's
// test for blanks also goes astray (undefined behaviour) on many non-ASCII
// characters, which it makes for every character of a key and for those
// outside strings: such a character is refused where the parser would test
// it. The scan follows the lexical rules (strings, comments, headers, keys
// before `=`) closely enough that what the parser takes for a key is
// counted as one here; for a text the parser refuses it may find more than
// there is, never less where the parser goes.
class TextScan {
public:
    explicit TextScan(std::string_view text) : text_(text) {}

    std::optional<Problem> problem() {
        while (i_ < text_.size()) {
            const char c = text_[i_];
            if ((c == '"' || c == '\'') && opens_string(previous_)) {
                line_start_ = false;
                if (auto found = string(!levels_.back().in_value)) return found;
                if (i_ > text_.size()) return std::nullopt;  // never ends: the parser says so
                previous_ = c;
                continue;
            }
            if (c == '#') {
                while (i_ < text_.size() && text_[i_] != '\n') ++i_;
                continue;
            }
            if (static_cast<unsigned char>(c) >= 0x80)
                return Problem{line_, "a non-ASCII character outside a string or a comment, where TOML allows none"};
            if (levels_.back().in_value && !ends_token(c) && c != '[' && c != '{') {
                if (auto found = token()) return found;
                continue;
            }
            ++i_;
            if (c != ' ' && c != '\t' && c != '\r') previous_ = c;
            if (auto found = punctuation(c)) return found;
        }
        return std::nullopt;
    }

private:
    struct Level {
        char bracket;           // '[', '{', or 0 for the top level
        std::size_t key_parts;  // of the key being read at this level
        bool in_value;          // past its `=` (always in an array)
    };

    char at(std::size_t k) const { return k < text_.size() ? text_[k] : '\0'; }
    // Whether a quote after this character (blanks aside) opens a string,
    // as it does where a key or a value begins; inside a token (`0x"`) the
    // parser reads it as part of the token, and so does the scan.
    static bool opens_string(char previous) {
        return previous == '=' || previous == '[' || previous == '{' || previous == ',' ||
               previous == '.' || previous == '\n';
    }
    static bool non_ascii(char c) { return static_cast<unsigned char>(c) >= 0x80; }
    std::size_t depth() const { return header_ + dots_ + levels_.size() - 1; }
    std::optional<Problem> too_deep() const {
        if (depth() <= max_case_file_nesting) return std::nullopt;
        return Problem{line_, "the file nests its tables, arrays and dotted keys more than " +
                                  std::to_string(max_case_file_nesting) + " levels deep"};
    }

    // Past the string that starts at i_ (beyond the text when it never
    // ends), or what it holds that the parser must not see.
    std::optional<Problem> string(bool key) {
        const char quote = text_[i_];
        const bool multi = at(i_ + 1) == quote && at(i_ + 2) == quote;
        i_ += multi ? 3 : 1;
        while (i_ < text_.size()) {
            const char c = text_[i_];
            if (c == '\n') {
                if (!multi) break;
                ++line_;
            }
            if (key && non_ascii(c))
                return Problem{line_, "a key holds a non-ASCII character: write it as an escape, such as \\u00e9"};
            if (c == '\\' && quote == '"') {
                if (non_ascii(at(i_ + 1)))
                    return Problem{line_, "a backslash before a non-ASCII character is no escape: write the "
                                          "character alone, or as an escape such as \\u00e9"};
                if (multi && line_ending_backslash()) {
                    if (non_ascii(at(i_)))
                        return Problem{line_, "a non-ASCII character right after a line-ending backslash: "
                                              "write it as an escape, such as \\u00e9"};
                    continue;
                }
                i_ += 2;
                continue;
            }
            if (c == quote && (!multi || (at(i_ + 1) == quote && at(i_ + 2) == quote))) {
                i_ += multi ? 3 : 1;
                // Up to two more quotes belong to a multi-line string.
                for (int more = 0; multi && more < 2 && at(i_) == quote; ++more) ++i_;
                return std::nullopt;
            }
            ++i_;
        }
        i_ = text_.size() + 1;
        return std::nullopt;
    }

    // At a backslash in a multi-line string: when only blanks follow it on
    // its line, moves past it and every blank and line break after it.
    bool line_ending_backslash() {
        std::size_t k = i_ + 1;
        while (at(k) == ' ' || at(k) == '\t' || at(k) == '\r') ++k;
        if (at(k) != '\n') return false;
        while (at(k) == ' ' || at(k) == '\t' || at(k) == '\r' || at(k) == '\n') {
            if (at(k) == '\n') ++line_;
            ++k;
        }
        i_ = k;
        return true;
    }

    std::optional<Problem> punctuation(char c) {
        Level& level = levels_.back();
        switch (c) {
            case '\n':
                ++line_;
                if (levels_.size() == 1) {
                    dots_ -= level.key_parts;
                    level = {0, 0, false};
                    line_start_ = true;
                }
                return std::nullopt;
            case ' ':
            case '\t':
            case '\r':
                return std::nullopt;
            case '[':
                if (line_start_) {
                    line_start_ = false;
                    return table_header();
                }
                [[fallthrough]];
            case '{':
                if (level.in_value) {
                    levels_.push_back({c, 0, c == '['});
                    if (auto found = too_deep()) return found;
                }
                break;
            case ']':
            case '}':
                if (levels_.size() > 1) {
                    dots_ -= level.key_parts;
                    levels_.pop_back();
                }
                break;
            case '=':
                level.in_value = true;
                break;
            case ',':
                if (level.bracket == '{') {
                    dots_ -= level.key_parts;
                    level.key_parts = 0;
                    level.in_value = false;
                }
                break;
            case '.':
                if (!level.in_value) {
                    ++level.key_parts;
                    ++dots_;
                    if (auto found = too_deep()) return found;
                }
                break;
            default:
                break;
        }
        line_start_ = false;
        return std::nullopt;
    }

    // A value that is no string, array or inline table (a number, a date, a
    // boolean, or what the parser refuses): the parser reads it up to a
    // blank, a line break, `]`, `}`, `,` or `#`, quotes and brackets and all.
    static bool ends_token(char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ']' || c == '}' || c == ',' ||
               c == '#';
    }

    std::optional<Problem> token() {
        while (i_ < text_.size() && !ends_token(text_[i_])) {
            if (non_ascii(text_[i_]))
                return Problem{line_, "a non-ASCII character outside a string or a comment, where TOML allows none"};
            previous_ = text_[i_++];
        }
        return std::nullopt;
    }

    // A table header, [a.b] or [[a.b]], after its first bracket: its parts
    // until `]`.
    std::optional<Problem> table_header() {
        header_ = at(i_) == '[' ? 2 : 1;
        char previous = '[';
        while (i_ < text_.size() && text_[i_] != ']' && text_[i_] != '\n') {
            const char c = text_[i_];
            if ((c == '"' || c == '\'') && opens_string(previous)) {
                if (auto found = string(true)) return found;
                previous = c;
                continue;
            }
            if (non_ascii(c))
                return Problem{line_, "a non-ASCII character outside a string or a comment, where TOML allows none"};
            if (c == '.') ++header_;
            if (c != ' ' && c != '\t') previous = c;
            ++i_;
        }
        previous_ = '[';
        return too_deep();
    }

    std::string_view text_;
    std::size_t i_ = 0;
    std::uint32_t line_ = 1;
    bool line_start_ = true;
    std::vector<Level> levels_{{0, 0, false}};
    std::size_t header_ = 0;  // the parts of the last table header
    std::size_t dots_ = 0;    // the key parts of every level
    char previous_ = '\n';    // the last character outside strings, blanks aside
};

// The parts of a case that its file's text holds.
void parse_text(std::string_view text, CaseFile& made) {
    if (text.size() > max_case_file_size) {
        made.problem = too_large_problem;
        return;
    }
    if (!runner::is_valid_utf8(text)) {
        made.problem = "the file is not valid UTF-8 text";
        return;
    }
    if (auto problem = TextScan(text).problem()) {
        made.line = problem->line;
        made.problem = std::move(problem->text);
        return;
    }
    // No source path: the problems are shown with the case's own, and the
    // parser would copy it for every file.
    toml::parse_result parsed = toml::parse(text);
    if (!parsed) {
        made.line = std::max<std::uint32_t>(
            1, static_cast<std::uint32_t>(parsed.error().source().begin.line));
        made.problem = std::string(parsed.error().description());
        return;
    }
    if (auto problem = read_case(parsed.table(), made)) {
        made.line = problem->line;
        made.problem = std::move(problem->text);
    }
}

// What the shown path of each file in the folder starts with, worked out
// once for the folder: the same as for each of its files.
std::string shown_prefix(const std::filesystem::path& folder) {
    std::string joined = shown_path_text(folder / "x");
    joined.pop_back();
    return joined;
}

// The case's names, from the file's name in its folder. A name that holds
// a control character would split the report's lines, so the case is named
// with them escaped, and fails.
CaseFile named_case(const std::filesystem::path& folder, const std::string& shown_prefix,
                    std::string_view file_name, std::string_view stem) {
    CaseFile made;
    made.name.reserve(7 + stem.size());
    made.name += "golden_";
    // A backslash is escaped in every name, so that no file's name can be
    // taken for the escaped form of another's.
    if (stem.find('\\') == std::string_view::npos && !holds_control(stem))
        made.name += stem;
    else
        made.name += controls_escaped(stem, true);
    made.shown_path = shown_prefix + controls_escaped(runner::decode_utf8_lossy(file_name), false);
    made.golden_base = folder / path_from_utf8(stem);
    if (holds_control(stem))
        made.problem = "the file's name holds a control character (shown as \\u{..}), which would "
                       "break the lines of reports: rename the file";
    return made;
}

}  // namespace

CaseFile parse_case_file(const std::filesystem::path& path, std::string_view text) {
    const std::filesystem::path folder = path.parent_path();
    CaseFile made = named_case(folder, shown_prefix(folder), utf8_text(path.filename()),
                               utf8_text(path.stem()));
    if (!made.problem) parse_text(text, made);
    return made;
}

std::vector<CaseFile> read_case_folder(const std::filesystem::path& folder) {
    CaseFolder open_folder(folder);
    std::vector<ListedCaseFile> listed = open_folder.list();
    std::sort(listed.begin(), listed.end(),
              [](const ListedCaseFile& a, const ListedCaseFile& b) { return a.name < b.name; });
    const std::string shown = shown_prefix(folder);
    std::vector<CaseFile> cases;
    cases.reserve(listed.size());
    std::string buffer;
    for (const ListedCaseFile& listed_file : listed) {
        const std::string_view name = listed_file.name;
        // Listed for its ".toml" ending: the stem is the rest.
        CaseFile& made =
            cases.emplace_back(named_case(folder, shown, name, name.substr(0, name.size() - 5)));
        if (made.problem) continue;
        if (listed_file.reserved) {
            made.problem = "cannot be read: its name is reserved for a device on Windows (CON, PRN, AUX, NUL, "
                           "COM1 to COM9, LPT1 to LPT9, whatever follows them after a dot): rename the file";
            continue;
        }
        if (listed_file.regular) {
            if (const std::optional<std::string_view> text = open_folder.read(listed_file, buffer)) {
                parse_text(*text, made);
                continue;
            }
        }
        // Anything else goes through the general reader, which follows no
        // link, refuses what is no regular file or too large, and says why.
        auto bytes = runner::read_file_not_followed(
            utf8_text(folder / path_from_utf8(listed_file.name)), max_case_file_size);
        if (bytes)
            parse_text(*bytes, made);
        else if (bytes.error().description() ==
                 runner::file_too_large(max_case_file_size).description())
            made.problem = too_large_problem;
        else
            made.problem = "cannot be read: " + bytes.error().description();
    }
    return cases;
}

}  // namespace golden
