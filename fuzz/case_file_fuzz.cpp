// The case-file reader: any bytes, as a file's text and optionally its
// name, give a case or a case that fails with a problem, never a crash, a
// stack overflow or a hang. What it accepts is what the runner can carry
// out: arguments and variables a process can be given, paths the walk
// below the home takes, a name without control characters, and a tree no
// deeper than the bound the reader promises (held against the parser's own
// reading of the same text).
//
// Input: the file's text, or NAME, a NUL byte and the text.
#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#define TOML_EXCEPTIONS 0
#include <toml++/toml.h>

#include "fuzz/fuzz_support.hpp"
#include "runner/suite_api.hpp"
#include "suite/case_file.hpp"
#include "suite/project_paths.hpp"

namespace {

// The deepest nesting of tables and arrays below the root (the root's own
// tables and arrays at 1), walked without recursion: the tree may be as
// deep as the fault it looks for.
std::size_t depth_of(const toml::table& root) {
    std::size_t deepest = 0;
    std::vector<std::pair<const toml::node*, std::size_t>> pending{{&root, 0}};
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        if (node->is_table() || node->is_array()) deepest = std::max(deepest, depth);
        if (const auto* table = node->as_table()) {
            for (auto&& [key, value] : *table) pending.emplace_back(&value, depth + 1);
        } else if (const auto* array = node->as_array()) {
            for (const toml::node& value : *array) pending.emplace_back(&value, depth + 1);
        }
    }
    return deepest;
}

bool has_control_byte(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
    return false;
}

// C1 controls and the line and paragraph separators, in UTF-8.
bool has_wide_control(std::string_view text) {
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        const auto a = static_cast<unsigned char>(text[i]);
        const auto b = static_cast<unsigned char>(text[i + 1]);
        if (a == 0xC2 && b >= 0x80 && b <= 0x9F) return true;
        if (a == 0xE2 && b == 0x80 && i + 2 < text.size() &&
            (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9))
            return true;
    }
    return false;
}

// The problems the reader finds before the parser sees the text.
bool refused_before_parsing(std::string_view problem) {
    for (const std::string_view start :
         {"the file nests its tables", "a non-ASCII character", "a key holds a non-ASCII",
          "a backslash before a non-ASCII", "the file is larger than", "the file is not valid UTF-8",
          "the file's name holds"})
        if (problem.starts_with(start)) return true;
    return false;
}

void check_start(const golden::CaseStart& start, std::string_view text) {
    for (const std::string& argument : start.arguments)
        FUZZ_CHECK(argument.find('\0') == std::string::npos, text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = fuzz::as_text(data, size);
    std::string stem = "case";
    if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
        stem = std::string(text.substr(0, nul));
        text.remove_prefix(nul + 1);
        // A name holds no separator and is not empty, "." or "..".
        if (stem.empty() || stem.find_first_of("/\\") != std::string::npos || stem == "." || stem == "..")
            return 0;
    }
    const std::filesystem::path path = std::filesystem::path("cases") / golden::path_from_utf8(stem + ".toml");
    const golden::CaseFile made = golden::parse_case_file(path, text);
    const golden::CaseFile again = golden::parse_case_file(path, text);
    FUZZ_CHECK(made.problem == again.problem && made.line == again.line, text);

    // Report lines stay whole, whatever the file's name holds.
    FUZZ_CHECK(made.name.starts_with("golden_"), made.name);
    FUZZ_CHECK(!has_control_byte(made.name) && !has_wide_control(made.name), made.name);
    FUZZ_CHECK(!has_control_byte(made.shown_path), made.shown_path);
    if (has_control_byte(stem) || has_wide_control(stem)) FUZZ_CHECK(made.problem.has_value(), stem);

    const std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    if (made.problem) {
        FUZZ_CHECK(!made.problem->empty(), text);
        FUZZ_CHECK(made.line >= 1 && made.line <= lines, std::to_string(made.line) + ": " + *made.problem);
        FUZZ_CHECK(fuzz::is_utf8(*made.problem), *made.problem);
    } else {
        FUZZ_CHECK(text.size() <= golden::max_case_file_size, text);
        FUZZ_CHECK(made.line >= 1 && made.line <= lines, text);
        check_start(made.start, text);
        for (const golden::CaseStep& step : made.steps) check_start(step, text);
        for (const auto& [name, value] : made.environment) {
            FUZZ_CHECK(!name.empty() && name.find_first_of(std::string_view("=\0", 2)) == std::string::npos, name);
            FUZZ_CHECK(value.find('\0') == std::string::npos, value);
        }
        for (const golden::ExpectedHomeFile& file : made.files) {
            // The walk below the home takes every path the reader let by.
            auto parts = runner::file_detail::parts_below(file.path);
            FUZZ_CHECK(parts.ok(), file.path);
            for (const std::string& part : parts.value()) FUZZ_CHECK(part != ".." && !has_control_byte(part), file.path);
        }
    }

    // The bound holds for what the parser builds: a text the reader lets
    // through to the parser is never deeper than it promises. (What it
    // refuses before the parser, the parser is not given here either: some
    // of it is undefined behaviour inside the parser.)
    const bool reached_parser = !made.problem || !refused_before_parsing(*made.problem);
    if (reached_parser && text.size() <= golden::max_case_file_size && fuzz::is_utf8(text)) {
        if (const toml::parse_result parsed = toml::parse(text))
            FUZZ_CHECK(depth_of(parsed.table()) <= golden::max_case_file_nesting, text);
    }
    return 0;
}
