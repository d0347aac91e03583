/*
 * Parses a compiled terminfo file into maps from capability name to value. The file holds no
 * capability names: a value's position in its section is the index into the matching name table.
 * Reader moves through the bytes once, so the order of the reads is the file's layout and must
 * stay as it is. The first mismatch returns an error, and no partly filled description gets out.
 */
#include "runner/report/terminal_description.hpp"

#include <cstddef>
#include <utility>

#include "runner/platform/terminal_host.hpp"
#include "runner/report/capability_names.hpp"
#include "runner/text/utf8.hpp"

namespace runner {

std::optional<std::uint32_t> TerminalDescription::number(std::string_view name) const {
    const auto found = numbers.find(name);
    if (found == numbers.end()) return std::nullopt;
    return found->second;
}

// The pointer refers to the entry inside this description and is valid only while that entry
// exists. Null means the file has no such string; a cancelled one is found and is empty.
const std::string* TerminalDescription::string(std::string_view name) const {
    const auto found = strings.find(name);
    return found == strings.end() ? nullptr : &found->second;
}

namespace {

constexpr std::uint16_t magic_16_bit_numbers = 0432;
constexpr std::uint16_t magic_32_bit_numbers = 01036;
constexpr std::uint16_t absent_string = 0xFFFF;
constexpr std::uint16_t cancelled_string = 0xFFFE;

// The legacy part of a compiled file can never be longer than this: a header,
// three sections bounded by the name tables, and two sections of at most
// 32767 bytes each. Anything beyond belongs to the extended sections.
constexpr std::size_t longest_legacy_part = 12 + 32767 + boolean_capability_count + 1 +
                                            numeric_capability_count * 4 +
                                            string_capability_count * 2 + 32767;

// A cursor over the file's bytes; every read past the end is an error.
class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}

    Expected<std::string_view> take(std::size_t count) {
        // at_ never passes the end, so the subtraction cannot wrap, whereas at_ + count could for
        // a huge count.
        if (bytes_.size() - at_ < count) return IoError("unexpected end of file");
        const std::string_view piece = bytes_.substr(at_, count);
        at_ += count;
        return piece;
    }

    // Starts at the last byte, the most significant one: 1A 01 gives 01, then 011A, which is 0432
    // in octal. The result has room for a width of up to 4.
    Expected<std::uint32_t> little_endian(std::size_t width) {
        auto piece = take(width);
        if (!piece) return piece.error();
        std::uint32_t value = 0;
        for (std::size_t i = width; i-- > 0;)
            value = (value << 8) | static_cast<unsigned char>((*piece)[i]);
        return value;
    }

private:
    std::string_view bytes_;
    std::size_t at_ = 0;
};

// Octal with the leading zero that marks it, as the magic numbers are written.
std::string octal(std::uint32_t value) {
    std::string digits;
    // Runs at least once, so that zero gives one digit.
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + (value & 7)));
        value >>= 3;
    } while (value != 0);
    return digits == "0" ? digits : "0" + digits;
}

// A text without a bar gives one name, and an empty text one empty name, so the result is never
// empty.
std::vector<std::string> split_names(std::string_view text) {
    std::vector<std::string> names;
    for (;;) {
        const std::size_t bar = text.find('|');
        names.emplace_back(text.substr(0, bar));
        if (bar == std::string_view::npos) return names;
        text.remove_prefix(bar + 1);
    }
}

}  // namespace

Expected<TerminalDescription> parse_terminal_description(std::string_view bytes) {
    Reader reader(bytes);

    auto magic = reader.little_endian(2);
    if (!magic) return magic.error();
    if (*magic != magic_16_bit_numbers && *magic != magic_32_bit_numbers)
        return IoError("invalid magic number, found " + octal(*magic));
    const std::size_t number_width = *magic == magic_32_bit_numbers ? 4 : 2;

    std::size_t lengths[5];
    for (std::size_t& length : lengths) {
        auto raw = reader.little_endian(2);
        if (!raw) return raw.error();
        // The signed reading turns FFFF into -1, which marks a missing section and counts as
        // length 0. FFFE becomes -2 and is refused.
        const auto value = static_cast<std::int16_t>(*raw);
        if (value < -1) return IoError("incompatible file: length fields must be  >= -1");
        length = value == -1 ? 0 : static_cast<std::size_t>(value);
    }
    const auto [names_size, boolean_count, number_count, string_count, table_size] = lengths;

    // The size includes the closing NUL, which is why 1 is subtracted below; a size of 0 would
    // wrap there.
    if (names_size == 0)
        return IoError("incompatible file: names field must be at least 1 byte wide");
    // These three limits keep the loops below inside the name tables, which they index with counts
    // taken from the file.
    if (boolean_count > boolean_capability_count)
        return IoError("incompatible file: more booleans than expected");
    if (number_count > numeric_capability_count)
        return IoError("incompatible file: more numbers than expected");
    if (string_count > string_capability_count)
        return IoError("incompatible file: more string offsets than expected");

    TerminalDescription description;

    auto names = reader.take(names_size - 1);
    if (!names) return names.error();
    if (!is_valid_utf8(*names)) return IoError("input not utf-8");
    description.names = split_names(*names);
    auto terminator = reader.take(1);
    if (!terminator) return terminator.error();
    if ((*terminator)[0] != '\0')
        return IoError("incompatible file: missing null terminator for names section");

    auto flags = reader.take(boolean_count);
    if (!flags) return flags.error();
    for (std::size_t i = 0; i < boolean_count; ++i)
        if ((*flags)[i] == 1) description.booleans.emplace(boolean_capability_names[i]);

    // Numbers start on an even offset.
    if ((names_size + boolean_count) % 2 != 0) {
        // The header is 12 bytes, an even number, so names and flags alone decide: sizes 10 and 21
        // make 31, and one byte is skipped.
        auto padding = reader.take(1);
        if (!padding) return padding.error();
    }

    // The mark for a missing number depends on the width: FFFF means absent in a 16-bit file, but
    // is the ordinary value 65535 in a 32-bit one.
    const std::uint32_t absent_number = number_width == 4 ? 0xFFFFFFFFu : 0xFFFFu;
    for (std::size_t i = 0; i < number_count; ++i) {
        auto value = reader.little_endian(number_width);
        if (!value) return value.error();
        if (*value != absent_number)
            description.numbers.emplace(numeric_capability_names[i], *value);
    }

    // The offsets come before the table they point into, so they are all kept until the table has
    // been read.
    std::vector<std::uint16_t> offsets(string_count);
    for (std::uint16_t& offset : offsets) {
        auto value = reader.little_endian(2);
        if (!value) return value.error();
        offset = static_cast<std::uint16_t>(*value);
    }
    auto table = reader.take(table_size);
    if (!table) return table.error();
    for (std::size_t i = 0; i < string_count; ++i) {
        const std::uint16_t offset = offsets[i];
        if (offset == absent_string) continue;
        std::string value;
        // A cancelled string has no place in the table, so no offset is looked up and its entry
        // stays empty.
        if (offset != cancelled_string) {
            // The string runs from its offset to the next NUL, which has to lie inside the table.
            const std::size_t end = offset < table->size() ? table->find('\0', offset)
                                                            : std::string_view::npos;
            if (end == std::string_view::npos)
                return IoError("invalid file: missing NUL in string_table");
            value = table->substr(offset, end - offset);
        }
        description.strings.emplace(string_capability_names[i], std::move(value));
    }
    return description;
}

Expected<TerminalDescription> load_terminal_description(const std::string& path) {
    auto bytes = terminal_host::read_file_prefix(path, longest_legacy_part);
    if (!bytes) return bytes.error();
    return parse_terminal_description(*bytes);
}

}  // namespace runner
