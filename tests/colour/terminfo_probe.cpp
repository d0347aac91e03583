// Shows what the runner reads from compiled terminal descriptions, in a form
// a test script can hold against the terminfo tools.
//
//   terminfo_probe names          the capability name tables, in file order
//   terminfo_probe dump FILE      every capability the file sets
//   terminfo_probe colours        for each path on standard input: colors,
//                                 setaf, setab, sgr0, op and the expansions
//                                 of setaf for colours 0 to 15
//   terminfo_probe stdout         writes red "FAILED" and green "ok" through
//                                 the terminal made for standard output
//
// Bytes are shown in hexadecimal; "-" stands for an absent value.
#include <cstdint>
#include <iostream>
#include <string>
#include <utility>

#include "runner/report/capability_names.hpp"
#include "runner/report/expand_capability.hpp"
#include "runner/report/stdout_terminal.hpp"
#include "runner/report/terminal_description.hpp"

namespace {

using runner::TerminalDescription;

std::string hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const char ch : bytes) {
        const auto byte = static_cast<unsigned char>(ch);
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 15]);
    }
    return out;
}

std::string string_or_dash(const TerminalDescription& d, std::string_view name) {
    const std::string* value = d.string(name);
    return value ? hex(*value) : "-";
}

int names() {
    for (const auto name : runner::boolean_capability_names) std::cout << "bool " << name << '\n';
    for (const auto name : runner::numeric_capability_names) std::cout << "num " << name << '\n';
    for (const auto name : runner::string_capability_names) std::cout << "str " << name << '\n';
    return 0;
}

int dump(const std::string& path) {
    const auto loaded = runner::load_terminal_description(path);
    if (!loaded) {
        std::cout << "error " << loaded.error().description() << '\n';
        return 1;
    }
    const TerminalDescription& d = loaded.value();
    for (const auto& name : d.names) std::cout << "name " << name << '\n';
    for (const auto& name : d.booleans) std::cout << "bool " << name << '\n';
    for (const auto& [name, value] : d.numbers) std::cout << "num " << name << ' ' << value << '\n';
    for (const auto& [name, value] : d.strings)
        std::cout << "str " << name << ' ' << hex(value) << '\n';
    return 0;
}

int colours() {
    std::string path;
    while (std::getline(std::cin, path)) {
        std::cout << path << '\t';
        const auto loaded = runner::load_terminal_description(path);
        if (!loaded) {
            std::cout << "error\t" << loaded.error().description() << '\n';
            continue;
        }
        const TerminalDescription& d = loaded.value();
        const auto colors = d.number("colors");
        std::cout << "ok\t" << (colors ? std::to_string(*colors) : "-") << '\t'
                  << string_or_dash(d, "setaf") << '\t' << string_or_dash(d, "setab") << '\t'
                  << string_or_dash(d, "sgr0") << '\t' << string_or_dash(d, "op") << '\t';
        if (const std::string* setaf = d.string("setaf")) {
            std::string all;
            std::string error;
            for (std::int32_t c = 0; c < 16 && error.empty(); ++c) {
                const std::int32_t parameters[] = {c};
                const auto expanded = runner::expand_capability(*setaf, parameters);
                if (expanded) all += expanded.value();
                else error = expanded.error().description();
            }
            std::cout << (error.empty() ? hex(all) : "error:" + error);
        } else {
            std::cout << '-';
        }
        std::cout << '\n';
    }
    return 0;
}

// Colour as the reports use it: switch, write, reset.
int to_stdout() {
    const auto terminal = runner::make_stdout_terminal();
    for (const auto& [text, colour] : {std::pair{"FAILED", runner::colour::red},
                                       std::pair{"ok", runner::colour::green}}) {
        if (!terminal->set_foreground(colour).ok() || !terminal->write(text).ok() ||
            !terminal->reset_colours().ok() || !terminal->flush().ok())
            return 1;
    }
    return terminal->write("\n").ok() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "names" && argc == 2) return names();
    if (mode == "dump" && argc == 3) return dump(argv[2]);
    if (mode == "colours" && argc == 2) return colours();
    if (mode == "stdout" && argc == 2) return to_stdout();
    std::cerr << "usage: terminfo_probe names | dump FILE | colours < PATHS | stdout\n";
    return 2;
}
