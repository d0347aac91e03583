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
            return Problem{line_of(value), "unknown key `" + std::string(key.str()) + "`" +
                                               std::string(where)};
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
            into.environment.emplace_back(std::string(key.str()), text->get());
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

// The parts of a case that its file's text holds.
void parse_text(std::string_view text, CaseFile& made) {
    if (!runner::is_valid_utf8(text)) {
        made.problem = "the file is not valid UTF-8 text";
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

// The case's names, from the file's name in its folder.
CaseFile named_case(const std::filesystem::path& folder, const std::string& shown_prefix,
                    std::string_view file_name, std::string_view stem) {
    CaseFile made;
    made.name.reserve(7 + stem.size());
    made.name += "golden_";
    made.name += stem;
    made.shown_path = shown_prefix + runner::decode_utf8_lossy(file_name);
    made.golden_base = folder / path_from_utf8(stem);
    return made;
}

}  // namespace

CaseFile parse_case_file(const std::filesystem::path& path, std::string_view text) {
    const std::filesystem::path folder = path.parent_path();
    CaseFile made = named_case(folder, shown_prefix(folder), utf8_text(path.filename()),
                               utf8_text(path.stem()));
    parse_text(text, made);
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
        // Anything else goes through the general reader, which refuses what
        // is no regular file and says why.
        auto bytes = runner::read_whole_file(utf8_text(folder / path_from_utf8(listed_file.name)));
        if (bytes)
            parse_text(*bytes, made);
        else
            made.problem = "cannot be read: " + bytes.error().description();
    }
    return cases;
}

}  // namespace golden
