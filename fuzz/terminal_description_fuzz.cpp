// The reader of compiled terminal descriptions, on any bytes. It fails only
// with the reasons term(5)'s format gives it; what it accepts names only
// standard capabilities, and, written back in the compiled format, reads
// again as the same description. A terminal driven by such a description
// colours and resets without crashing, and fails only as the capability
// language fails.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.hpp"
#include "runner/report/capability_names.hpp"
#include "runner/report/described_terminal.hpp"
#include "runner/report/terminal_description.hpp"

namespace {

using runner::TerminalDescription;

// Nine texts are matched whole. The magic number error goes on with the number it found, so only
// its fixed beginning is compared.
bool known_error(const std::string& text) {
    static const char* const texts[] = {
        "incompatible file: length fields must be  >= -1",
        "incompatible file: names field must be at least 1 byte wide",
        "incompatible file: more booleans than expected",
        "incompatible file: more numbers than expected",
        "incompatible file: more string offsets than expected",
        "input not utf-8",
        "incompatible file: missing null terminator for names section",
        "invalid file: missing NUL in string_table",
        "unexpected end of file",
    };
    for (const char* known : texts)
        if (text == known) return true;
    return text.starts_with("invalid magic number, found 0");
}

// The position found is the capability's slot in the compiled format, so compile() depends on the
// order of these tables as well as on their names.
template <std::size_t N>
std::optional<std::size_t> index_of(const std::array<std::string_view, N>& table,
                                    std::string_view name) {
    for (std::size_t i = 0; i < N; ++i)
        if (table[i] == name) return i;
    return std::nullopt;
}

// Low byte first: 0x021E goes out as 1E 02. Bits above the low sixteen are dropped, so callers
// must keep sizes and offsets in range.
void put16(std::string& out, std::uint32_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

void put32(std::string& out, std::uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

// The description in the compiled format, or nothing when it does not fit
// the format's 16-bit sizes.
std::optional<std::string> compile(const TerminalDescription& description) {
    std::string names;
    for (std::size_t i = 0; i < description.names.size(); ++i) {
        if (i > 0) names += '|';
        names += description.names[i];
    }

    // The section reaches only as far as the highest capability set. With slots 1 and 4 set it
    // holds five entries, and 0, 2 and 3 stay false.
    std::vector<bool> booleans;
    for (const std::string& name : description.booleans) {
        const auto index = index_of(runner::boolean_capability_names, name);
        FUZZ_CHECK(index.has_value(), name);
        if (booleans.size() <= *index) booleans.resize(*index + 1, false);
        booleans[*index] = true;
    }

    bool wide = false;
    // A slot left empty here is written as all ones, the mark of an absent number.
    std::vector<std::optional<std::uint32_t>> numbers;
    for (const auto& [name, value] : description.numbers) {
        const auto index = index_of(runner::numeric_capability_names, name);
        FUZZ_CHECK(index.has_value(), name);
        if (numbers.size() <= *index) numbers.resize(*index + 1);
        numbers[*index] = value;
        // 0xFFFF marks an absent number in the 16-bit layout, so a single value of 65535 or more
        // turns the whole section to 32 bits.
        wide = wide || value >= 0xFFFF;
    }

    std::string table;
    std::vector<std::uint32_t> offsets;
    for (const auto& [name, value] : description.strings) {
        const auto index = index_of(runner::string_capability_names, name);
        FUZZ_CHECK(index.has_value(), name);
        // Strings end at their NUL in the table, so a value holding one would read back cut short.
        FUZZ_CHECK(value.find('\0') == std::string::npos, value);
        // 0xFFFF marks a capability that is absent; slots skipped by the resize keep it.
        if (offsets.size() <= *index) offsets.resize(*index + 1, 0xFFFF);
        // An empty value takes no room in the table, only the mark 0xFFFE. The comparison after
        // the second parse needs the reader to turn that back into an empty string.
        if (value.empty()) {
            offsets[*index] = 0xFFFE;
        } else {
            offsets[*index] = static_cast<std::uint32_t>(table.size());
            table += value;
            table += '\0';
        }
    }
    // The added byte is the NUL after the names. The limit on the table also keeps real offsets
    // below the marks 0xFFFE and 0xFFFF.
    if (names.size() + 1 > 0x7FFF || table.size() > 0x7FFF) return std::nullopt;

    std::string out;
    // The octal numbers are 0x021E for 32-bit numbers and 0x011A for 16-bit ones. The first is
    // written as 1E 02, the pair of bytes the entry function looks for.
    put16(out, wide ? 01036 : 0432);
    put16(out, static_cast<std::uint32_t>(names.size() + 1));
    put16(out, static_cast<std::uint32_t>(booleans.size()));
    put16(out, static_cast<std::uint32_t>(numbers.size()));
    put16(out, static_cast<std::uint32_t>(offsets.size()));
    put16(out, static_cast<std::uint32_t>(table.size()));
    out += names;
    out += '\0';
    for (const bool set : booleans) out += set ? '\1' : '\0';
    // Numbers start at an even offset. The header takes 12 bytes, so names of 2 bytes with their
    // NUL and 3 booleans make 17, and one byte of padding follows.
    if (out.size() % 2 != 0) out += '\0';
    for (const auto& number : numbers) {
        if (wide) {
            put32(out, number.value_or(0xFFFFFFFF));
        } else {
            put16(out, number.value_or(0xFFFF));
        }
    }
    for (const std::uint32_t offset : offsets) put16(out, offset);
    return out + table;
}

bool same(const TerminalDescription& a, const TerminalDescription& b) {
    return a.names == b.names && a.booleans == b.booleans && a.numbers == b.numbers &&
           a.strings == b.strings;
}

}  // namespace

// Accepted input goes through three stages: checks on the parsed fields, a round trip through
// compile(), then the colour switches of a terminal built from it. Rejected input has only its
// error text checked.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = fuzz::as_text(data, size);
    auto parsed = runner::parse_terminal_description(bytes);
    if (!parsed) {
        FUZZ_CHECK(known_error(parsed.error().description()), parsed.error().description());
        return 0;
    }
    const TerminalDescription& description = parsed.value();
    FUZZ_CHECK(!description.names.empty(), bytes);
    for (const std::string& name : description.names) {
        FUZZ_CHECK(fuzz::is_utf8(name), name);
        // compile() joins the names with '|', so a name holding one would come back as two.
        FUZZ_CHECK(name.find('|') == std::string::npos, name);
    }
    // The number width is taken from the raw input, since the parsed description is not asked for
    // it. The size test keeps the two reads in bounds.
    const bool wide = size >= 2 && data[0] == 0x1E && data[1] == 0x02;
    // The all-ones value of the width in use means absent, so it must not come out as a number.
    for (const auto& [name, value] : description.numbers)
        FUZZ_CHECK(wide ? value != 0xFFFFFFFF : value < 0xFFFF, name);

    // A description too large for the format skips the round trip but still drives the terminal
    // below.
    if (const auto compiled = compile(description)) {
        auto again = runner::parse_terminal_description(*compiled);
        FUZZ_CHECK(again.ok(), again.error().description());
        FUZZ_CHECK(same(description, again.value()), *compiled);
    }

    // Colour switches write only when they are applied, and fail only as
    // the capability language fails.
    std::string written;
    // The writer appends to the string by reference, so the string is declared first and outlives
    // the terminal.
    runner::DescribedTerminal terminal(description, [&](std::string_view piece) -> runner::Status {
        written.append(piece);
        return {};
    });
    // An answer of false promises that nothing was written, which the length taken before the call
    // shows. After true or an error the output is not examined.
    const auto check_switch = [&](const runner::Expected<bool>& answer, std::size_t before) {
        if (!answer.ok()) {
            FUZZ_CHECK(fuzz::known_expansion_error(answer.error().description()),
                       answer.error().description());
        } else if (!answer.value()) {
            FUZZ_CHECK(written.size() == before, written);
        }
    };
    for (int colour = 0; colour < 16; ++colour) {
        std::size_t before = written.size();
        check_switch(terminal.set_foreground(colour), before);
        // Measured again, because set_foreground may just have written.
        before = written.size();
        check_switch(terminal.reset_colours(), before);
    }
    return 0;
}
