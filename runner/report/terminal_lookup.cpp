/*
 * Turns the terminal name in TERM into a parsed description by searching terminfo directories on
 * disk. TerminalEnvironment holds the inputs, terminfo_directories derives the search order from
 * it, and lookup_terminal_description loads the first file that exists or gives a reason for
 * failing. find_terminal_description drops that reason and may fall back to a built-in description
 * under mintty.
 */
#include "runner/report/terminal_lookup.hpp"

#include <cstdio>
#include <utility>

#include "runner/platform/terminal_host.hpp"
#include "runner/text/utf8.hpp"

namespace runner {

namespace {

constexpr const char* system_terminfo = "/usr/share/terminfo";

// False for an unset value as well as for invalid UTF-8, so callers treat the two alike.
bool is_text(const std::optional<std::string>& value) {
    return value && is_valid_utf8(*value);
}

std::string join(const std::string& directory, const std::string& name) {
    if (!directory.empty() && (directory.back() == '/' || directory.back() == '\\'))
        return directory + name;
    return directory + "/" + name;
}

std::string lowercase_hex(char32_t code_point) {
    // An unsigned needs at most eight hex digits and the NUL. There is no padding: 'x' gives "78".
    char digits[16];
    std::snprintf(digits, sizeof digits, "%x", static_cast<unsigned>(code_point));
    return digits;
}

}  // namespace

TerminalEnvironment TerminalEnvironment::from_process() {
    TerminalEnvironment environment;
    environment.term = terminal_host::environment_variable("TERM");
    environment.terminfo = terminal_host::environment_variable("TERMINFO");
    environment.terminfo_dirs = terminal_host::environment_variable("TERMINFO_DIRS");
    environment.msyscon = terminal_host::environment_variable("MSYSCON");
    environment.home = terminal_host::home_directory();
    return environment;
}

std::vector<std::string> terminfo_directories(const TerminalEnvironment& environment) {
    std::vector<std::string> directories;
    if (environment.terminfo) directories.push_back(*environment.terminfo);
    // A usable TERMINFO_DIRS replaces the home and fixed directories; it does not add to them.
    if (is_text(environment.terminfo_dirs)) {
        std::string_view rest = *environment.terminfo_dirs;
        for (;;) {
            const std::size_t colon = rest.find(':');
            const std::string_view piece = rest.substr(0, colon);
            // An empty piece stands for the system directory, so ":/b" gives /usr/share/terminfo,
            // then /b.
            directories.emplace_back(piece.empty() ? std::string_view(system_terminfo) : piece);
            // Tested after the push, so a colon at the end still yields one last empty piece.
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    } else {
        if (environment.home) directories.push_back(join(*environment.home, ".terminfo"));
        for (const char* fixed :
             {"/etc/terminfo", "/lib/terminfo", system_terminfo, "/boot/system/data/terminfo"})
            directories.emplace_back(fixed);
    }
    return directories;
}

Expected<TerminalDescription> lookup_terminal_description(const TerminalEnvironment& environment) {
    if (!is_text(environment.term)) return IoError("TERM is not set");
    const std::string& name = *environment.term;
    const Utf8Sequence first = decode_utf8(name);
    if (!first.valid) return IoError("terminfo file not found");
    // Takes all bytes of the first character, which may be several, since the folder is named
    // after the whole character.
    const std::string first_character = name.substr(0, first.length);

    for (const std::string& directory : terminfo_directories(environment)) {
        if (!terminal_host::path_exists(directory)) continue;
        // For xterm the folders are x and then 78, both tried before the next directory.
        for (const std::string& folder : {first_character, lowercase_hex(first.code_point)}) {
            const std::string path = join(join(directory, folder), name);
            // The first file found decides; a broken one is not passed over.
            if (terminal_host::path_exists(path)) return load_terminal_description(path);
        }
    }
    return IoError("terminfo file not found");
}

std::optional<TerminalDescription> find_terminal_description(
    const TerminalEnvironment& environment) {
    if (!is_text(environment.term)) return std::nullopt;
    auto found = lookup_terminal_description(environment);
    if (found) return std::move(*found);
    // The match is exact and case-sensitive, and an unset MSYSCON never equals it. A file that was
    // found but failed to load also gets here.
    if (environment.msyscon == "mintty.exe") return mintty_description();
    return std::nullopt;
}

TerminalDescription mintty_description() {
    TerminalDescription description;
    description.names = {"cygwin"};
    description.numbers.emplace("colors", 8);
    description.strings.emplace("sgr0", "\x1b[0m");
    description.strings.emplace("bold", "\x1b[1m");
    // %p1%d inserts the colour number, so colour 1 gives "\x1b[31m" here and "\x1b[41m" from
    // setab.
    description.strings.emplace("setaf", "\x1b[3%p1%dm");
    description.strings.emplace("setab", "\x1b[4%p1%dm");
    return description;
}

}  // namespace runner
