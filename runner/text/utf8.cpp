#include "runner/text/utf8.hpp"

namespace runner {

namespace {

constexpr char32_t replacement_code_point = 0xFFFD;

// How many continuation bytes a lead byte needs, and the range its first
// continuation byte must fall in: that range alone rules out overlong
// forms (E0, F0), surrogates (ED) and code points past U+10FFFF (F4). A
// byte that can never lead needs nothing and allows nothing.
struct LeadRule {
    std::size_t continuations;
    unsigned char second_low;
    unsigned char second_high;
    char32_t payload_mask;
};

LeadRule lead_rule(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return {1, 0x80, 0xBF, 0x1F};
    if (lead == 0xE0) return {2, 0xA0, 0xBF, 0x0F};
    if (lead == 0xED) return {2, 0x80, 0x9F, 0x0F};
    if (lead >= 0xE1 && lead <= 0xEF) return {2, 0x80, 0xBF, 0x0F};
    if (lead == 0xF0) return {3, 0x90, 0xBF, 0x07};
    if (lead >= 0xF1 && lead <= 0xF3) return {3, 0x80, 0xBF, 0x07};
    if (lead == 0xF4) return {3, 0x80, 0x8F, 0x07};
    return {0, 1, 0, 0};
}

}  // namespace

Utf8Sequence decode_utf8(std::string_view bytes) {
    if (bytes.empty()) return {};
    const auto lead = static_cast<unsigned char>(bytes[0]);
    if (lead < 0x80) return {lead, 1, true};
    const LeadRule rule = lead_rule(lead);
    if (rule.continuations == 0) return {replacement_code_point, 1, false};

    char32_t value = lead & rule.payload_mask;
    std::size_t taken = 1;
    while (taken <= rule.continuations) {
        if (taken >= bytes.size()) return {replacement_code_point, taken, false};
        const auto next = static_cast<unsigned char>(bytes[taken]);
        const unsigned char low = taken == 1 ? rule.second_low : 0x80;
        const unsigned char high = taken == 1 ? rule.second_high : 0xBF;
        if (next < low || next > high) return {replacement_code_point, taken, false};
        value = (value << 6) | (next & 0x3F);
        ++taken;
    }
    return {value, taken, true};
}

bool is_valid_utf8(std::string_view bytes) {
    while (!bytes.empty()) {
        const Utf8Sequence sequence = decode_utf8(bytes);
        if (!sequence.valid) return false;
        bytes.remove_prefix(sequence.length);
    }
    return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    while (!bytes.empty()) {
        // Captured output is mostly ASCII, which needs no decoding.
        if (static_cast<unsigned char>(bytes.front()) < 0x80) {
            text.push_back(bytes.front());
            bytes.remove_prefix(1);
            continue;
        }
        const Utf8Sequence sequence = decode_utf8(bytes);
        if (sequence.valid)
            text.append(bytes.substr(0, sequence.length));
        else
            text.append(replacement_character);
        bytes.remove_prefix(sequence.length);
    }
    return text;
}

}  // namespace runner
