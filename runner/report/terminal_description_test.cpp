/*
 * Checks parse_terminal_description and load_terminal_description against images of the compiled
 * format. One image, adm3a, is spelled out in hex; the others are assembled by
 * CompiledDescription, whose fields a test alters before bytes() turns them into input. Good
 * images are compared by the capabilities read from them, with absent and cancelled values told
 * apart, and bad ones by the text of the error. Truncation and single-byte corruption are then
 * swept over whole images. The fixture at the end writes images into a folder of its own, so that
 * the loader meets real files.
 */
#include "runner/report/terminal_description.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>

#include "runner/report/testing/compiled_description.hpp"

namespace runner {
namespace {

using testing::CompiledDescription;

// Turns pairs of hex digits into bytes, so "1a01" becomes 0x1a, 0x01. The loop bound keeps substr
// on whole pairs and drops a lone last digit.
std::string from_hex(std::string_view hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return bytes;
}

// The compiled adm3a description shown in term(5): an independent check of
// where the format puts the first capabilities of each table.
const std::string adm3a = from_hex(
    "1a011000020003008200310061646d33617c6c73692061646d33610000015000ffff1800ffff00000200ffffff"
    "ff0400ffffffffffffffff0a0025002700ffff2900ffffffff2b00ffff2d00" +
    std::string(2 * 218, 'f') +
    "2f0007000d001a243c313e001b3d257031257b33327d252b2563257032257b33327d252b2563000a001e000800"
    "0c000b000a00");

// After the magic the header gives 16 name bytes, 2 booleans, 3 numbers, 130 string offsets and 49
// table bytes. With 12 bytes of header and two bytes per number and offset, that makes 12 + 16 + 2
// + 6 + 260 + 49 = 345.
TEST(TerminalDescription, ReadsTheManualsExample) {
    ASSERT_EQ(adm3a.size(), 345u);
    const auto parsed = parse_terminal_description(adm3a);
    ASSERT_TRUE(parsed.ok()) << parsed.error().description();
    const TerminalDescription& d = parsed.value();
    EXPECT_EQ(d.names, (std::vector<std::string>{"adm3a", "lsi adm3a"}));
    // The boolean bytes are 00 01, so index 1, am, is the only one present.
    EXPECT_EQ(d.booleans, (std::set<std::string, std::less<>>{"am"}));
    // The three number slots hold 80, 0xFFFF and 24. The middle one means absent and must leave no
    // key in the map.
    EXPECT_EQ(d.numbers, (std::map<std::string, std::uint32_t, std::less<>>{{"cols", 80},
                                                                            {"lines", 24}}));
    // Strings are kept as stored: the $<1> delay in clear and the %p1 parameters in cup come back
    // uninterpreted.
    EXPECT_EQ(d.strings, (std::map<std::string, std::string, std::less<>>{
                             {"bel", "\x07"},
                             {"clear", "\x1a$<1>"},
                             {"cr", "\r"},
                             {"cub1", "\b"},
                             {"cud1", "\n"},
                             {"cuf1", "\x0c"},
                             {"cup", "\x1b=%p1%{32}%+%c%p2%{32}%+%c"},
                             {"cuu1", "\x0b"},
                             {"home", "\x1e"},
                             {"ind", "\n"},
                         }));
}

TEST(TerminalDescription, AbsentCancelledAndPresentValues) {
    // 0432 marks 16-bit numbers and 01036 marks 32-bit ones.
    for (const std::uint16_t magic : {std::uint16_t{0432}, std::uint16_t{01036}}) {
        SCOPED_TRACE(magic);
        CompiledDescription image;
        image.magic = magic;
        image.names = "odd";  // names size 4: booleans end on an odd offset
        // A boolean is present only when its byte is 1. Indexes 0 and 3 qualify, giving bw and
        // xhp; 0, 0xFE and 2 do not.
        image.booleans = {1, 0, 0xFE, 1, 2};
        // 0xFFFE in a number slot stays the value 65534 in both widths, unlike in a string offset,
        // where it means cancelled.
        image.number(0, 80).number(13, 256).number(14, 0xFFFE);
        // 0x1000000 does not fit in 16 bits, and 0xFFFF would mean absent there, so both are set
        // for the wide format alone.
        if (magic == 01036) image.number(1, 0x1000000).number(2, 0xFFFF);
        image.string(39, "\x1b[m").string(359, "\x1b[3%p1%dm");
        image.offsets[40] = 0xFFFE;  // cancelled: present and empty

        const auto parsed = parse_terminal_description(image.bytes());
        ASSERT_TRUE(parsed.ok()) << parsed.error().description();
        const TerminalDescription& d = parsed.value();
        EXPECT_EQ(d.names, std::vector<std::string>{"odd"});
        EXPECT_EQ(d.booleans, (std::set<std::string, std::less<>>{"bw", "xhp"}));
        EXPECT_EQ(d.number("cols"), 80u);
        EXPECT_EQ(d.number("colors"), 256u);
        EXPECT_EQ(d.number("pairs"), 0xFFFEu);
        EXPECT_EQ(d.number("lines"), magic == 01036 ? std::optional<std::uint32_t>(0xFFFF)
                                                    : std::nullopt);
        EXPECT_EQ(d.number("it"), magic == 01036 ? std::optional<std::uint32_t>(0x1000000)
                                                 : std::nullopt);
        EXPECT_EQ(d.numbers.size(), magic == 01036 ? 5u : 3u);
        ASSERT_NE(d.string("sgr0"), nullptr);
        EXPECT_EQ(*d.string("sgr0"), "\x1b[m");
        // A cancelled string keeps its entry, so string() gives a pointer to empty text where an
        // absent one gives null.
        ASSERT_NE(d.string("rmcup"), nullptr);
        EXPECT_EQ(*d.string("rmcup"), "");
        ASSERT_NE(d.string("setaf"), nullptr);
        EXPECT_EQ(*d.string("setaf"), "\x1b[3%p1%dm");
        EXPECT_EQ(d.strings.size(), 3u);
    }
}

TEST(TerminalDescription, LengthsOfMinusOneCountAsZero) {
    CompiledDescription image;
    image.names = "bare|x|";
    // Header order: names, booleans, numbers, offsets, table. The names length keeps its real
    // value because -1 is refused for it.
    image.header_override = {std::nullopt, -1, -1, -1, -1};
    const auto parsed = parse_terminal_description(image.bytes());
    ASSERT_TRUE(parsed.ok()) << parsed.error().description();
    // The bar at the end of the names leaves an empty third name.
    EXPECT_EQ(parsed.value().names, (std::vector<std::string>{"bare", "x", ""}));
    EXPECT_TRUE(parsed.value().booleans.empty());
    EXPECT_TRUE(parsed.value().strings.empty());
}

TEST(TerminalDescription, ErrorTexts) {
    // Builds each case from the same small image with one change, so the expected error can be
    // traced to that change.
    const auto with = [](auto change) {
        CompiledDescription image;
        image.booleans = {1};
        image.number(13, 8);
        image.string(39, "\x1b[m");
        change(image);
        return image.bytes();
    };
    // Counts are probed just past their limits: 45 booleans, number index 39 and string index 414.
    // A boolean count of 0x7FFF is refused as too many although the bytes are not there, so counts
    // are checked before data is read; a table length of 0x7FFF runs into the end of input
    // instead. The magic is reported in octal, 0x1234 as 011064. Offset 0xFFFD is neither absent
    // nor cancelled and is treated as a position beyond the table.
    const std::pair<std::string, std::string> cases[] = {
        {with([](auto& i) { i.magic = 0x1234; }), "invalid magic number, found 011064"},
        {with([](auto& i) { i.magic = 0; }), "invalid magic number, found 0"},
        {with([](auto& i) { i.header_override[3] = -2; }),
         "incompatible file: length fields must be  >= -1"},
        {with([](auto& i) { i.header_override[4] = -32768; }),
         "incompatible file: length fields must be  >= -1"},
        {with([](auto& i) { i.header_override[0] = 0; }),
         "incompatible file: names field must be at least 1 byte wide"},
        {with([](auto& i) { i.header_override[0] = -1; }),
         "incompatible file: names field must be at least 1 byte wide"},
        {with([](auto& i) { i.booleans.resize(45); }),
         "incompatible file: more booleans than expected"},
        {with([](auto& i) { i.number(39, 1); }), "incompatible file: more numbers than expected"},
        {with([](auto& i) { i.string(414, "x"); }),
         "incompatible file: more string offsets than expected"},
        {with([](auto& i) { i.header_override[1] = 0x7FFF; }),
         "incompatible file: more booleans than expected"},
        {with([](auto& i) { i.names = "caf\xe9"; }), "input not utf-8"},
        {with([](auto& i) { i.header_override[0] = 5; }),
         "incompatible file: missing null terminator for names section"},
        {with([](auto& i) { i.offsets[39] = 100; }), "invalid file: missing NUL in string_table"},
        {with([](auto& i) { i.offsets[39] = 0xFFFD; }), "invalid file: missing NUL in string_table"},
        {with([](auto& i) { i.table.pop_back(); }), "invalid file: missing NUL in string_table"},
        {with([](auto& i) { i.header_override[4] = 0x7FFF; }), "unexpected end of file"},
        {"", "unexpected end of file"},
        {std::string("\x1a", 1), "unexpected end of file"},
    };
    for (const auto& [bytes, error] : cases) {
        const auto parsed = parse_terminal_description(bytes);
        ASSERT_FALSE(parsed.ok()) << "expected: " << error;
        EXPECT_EQ(parsed.error().description(), error);
    }
}

TEST(TerminalDescription, EveryTruncationIsAnError) {
    CompiledDescription image;
    image.magic = 01036;
    image.names = "x";  // odd names and booleans size, so the padding byte is cut too
    image.booleans = {1, 1};
    image.number(13, 256);
    image.string(39, "\x1b[m").string(359, "\x1b[3%p1%dm");
    const std::string whole = image.bytes();
    // The whole image has to parse first, or the failures below would prove nothing about the
    // cuts.
    ASSERT_TRUE(parse_terminal_description(whole).ok());
    for (std::size_t length = 0; length < whole.size(); ++length) {
        const auto parsed = parse_terminal_description(std::string_view(whole).substr(0, length));
        ASSERT_FALSE(parsed.ok()) << "length " << length;
        // Cut inside the table, an entry can lose its NUL before the end shows.
        const std::string& error = parsed.error().description();
        EXPECT_TRUE(error == "unexpected end of file" ||
                    error == "invalid file: missing NUL in string_table")
            << "length " << length << ": " << error;
    }
}

TEST(TerminalDescription, CorruptedBytesNeverCrash) {
    const std::set<std::string> known = {
        "unexpected end of file",
        "incompatible file: length fields must be  >= -1",
        "incompatible file: names field must be at least 1 byte wide",
        "incompatible file: more booleans than expected",
        "incompatible file: more numbers than expected",
        "incompatible file: more string offsets than expected",
        "input not utf-8",
        "incompatible file: missing null terminator for names section",
        "invalid file: missing NUL in string_table",
    };
    for (std::size_t at = 0; at < adm3a.size(); ++at) {
        // Six values at 345 positions give 2070 inputs. 0xFE and 0xFF in the high byte of a header
        // length make it negative.
        for (const char value : {'\0', '\x01', '\x7f', '\x80', '\xfe', '\xff'}) {
            std::string bytes = adm3a;
            bytes[at] = value;
            const auto parsed = parse_terminal_description(bytes);
            // A changed byte can still leave a readable description, or equal the byte it
            // replaces, so success is accepted too.
            if (parsed.ok()) continue;
            const std::string& error = parsed.error().description();
            EXPECT_TRUE(known.contains(error) || error.starts_with("invalid magic number, found "))
                << "byte " << at << ": " << error;
        }
    }
}

class DescriptionFile : public ::testing::Test {
protected:
    // The random suffix keeps test runs at the same time from sharing a folder that TearDown
    // deletes.
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() /
                  ("terminfo-load-" + std::to_string(std::random_device()()));
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::string write(const std::string& name, const std::string& bytes) {
        const auto path = folder_ / name;
        // The stream is a temporary, closed at the end of this statement and so before the path is
        // opened for reading. Binary mode keeps the 0x0a bytes of adm3a unchanged on Windows.
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }

    std::filesystem::path folder_;
};

TEST_F(DescriptionFile, LoadsAFileAndReportsReadErrors) {
    const auto loaded = load_terminal_description(write("adm3a", adm3a));
    ASSERT_TRUE(loaded.ok()) << loaded.error().description();
    EXPECT_EQ(loaded.value().names.front(), "adm3a");

    // Extended sections after the string table are left unread.
    const auto extended = load_terminal_description(write("extended", adm3a + std::string(200000, '\x01')));
    ASSERT_TRUE(extended.ok()) << extended.error().description();

    EXPECT_FALSE(load_terminal_description((folder_ / "missing").string()).ok());
    EXPECT_FALSE(load_terminal_description(folder_.string()).ok());
    // The string offsets fill bytes 36 to 295, so a cut at 100 falls among them.
    const auto truncated = load_terminal_description(write("short", adm3a.substr(0, 100)));
    ASSERT_FALSE(truncated.ok());
    EXPECT_EQ(truncated.error().description(), "unexpected end of file");
}

}  // namespace
}  // namespace runner
