// Builds terminal descriptions in the compiled format for tests, including
// malformed ones.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace runner::testing {

struct CompiledDescription {
    std::uint16_t magic = 0432;
    std::string names = "test|test terminal";
    std::vector<std::uint8_t> booleans;
    std::vector<std::uint32_t> numbers;  // written 16 or 32 bits wide as the magic says
    std::vector<std::uint16_t> offsets;
    std::string table;
    // Header fields to write in place of the real sizes: names size,
    // boolean count, number count, string offset count, string table size.
    std::array<std::optional<std::int16_t>, 5> header_override;

    // Adds a string capability at the given offset index; indices in
    // between stay absent.
    CompiledDescription& string(std::size_t index, const std::string& value) {
        if (offsets.size() <= index) offsets.resize(index + 1, 0xFFFF);
        offsets[index] = static_cast<std::uint16_t>(table.size());
        table += value;
        table.push_back('\0');
        return *this;
    }

    CompiledDescription& number(std::size_t index, std::uint32_t value) {
        const std::uint32_t absent = magic == 01036 ? 0xFFFFFFFFu : 0xFFFFu;
        if (numbers.size() <= index) numbers.resize(index + 1, absent);
        numbers[index] = value;
        return *this;
    }

    std::string bytes() const {
        std::string out;
        const auto put = [&](std::uint32_t value, int width) {
            for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
        };
        const std::int16_t real[5] = {
            static_cast<std::int16_t>(names.size() + 1), static_cast<std::int16_t>(booleans.size()),
            static_cast<std::int16_t>(numbers.size()), static_cast<std::int16_t>(offsets.size()),
            static_cast<std::int16_t>(table.size())};
        put(magic, 2);
        for (int i = 0; i < 5; ++i)
            put(static_cast<std::uint16_t>(header_override[i].value_or(real[i])), 2);
        out += names;
        out.push_back('\0');
        for (std::uint8_t flag : booleans) out.push_back(static_cast<char>(flag));
        if ((names.size() + 1 + booleans.size()) % 2 != 0) out.push_back('\0');
        for (std::uint32_t value : numbers) put(value, magic == 01036 ? 4 : 2);
        for (std::uint16_t offset : offsets) put(offset, 2);
        out += table;
        return out;
    }
};

}  // namespace runner::testing
