/*
 * Checks the directory order on its own, then the whole lookup against small directory trees on
 * disk. Each description written by the TerminalLookup fixture carries a tag as its first name,
 * and found() returns that name, so a test can tell which of several candidate files was chosen.
 * Environments are built by hand and do not depend on the variables of the process running the
 * tests.
 */
#include "runner/report/terminal_lookup.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "runner/report/testing/compiled_description.hpp"

namespace runner {
namespace {

using Strings = std::vector<std::string>;

// The lookup takes UTF-8 names; on Windows a path made from a plain string
// would read them in the ANSI code page instead.
std::filesystem::path from_utf8(const std::string& text) {
    // A path built from char8_t text is read as UTF-8 on every platform.
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

TEST(TerminfoDirectories, OrderAndDefaults) {
    const auto env = [](std::optional<std::string> terminfo, std::optional<std::string> dirs,
                        std::optional<std::string> home) {
        TerminalEnvironment e;
        // The directory list does not depend on TERM; it is set only to make the environment
        // complete.
        e.term = "xterm";
        e.terminfo = std::move(terminfo);
        e.terminfo_dirs = std::move(dirs);
        e.home = std::move(home);
        return e;
    };
    const Strings fixed = {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo",
                           "/boot/system/data/terminfo"};
    // The home directory comes before the fixed ones. The same list is expected for "/home/u" and
    // "/home/u/", so a separator already there is not doubled.
    Strings with_home = {"/home/u/.terminfo"};
    with_home.insert(with_home.end(), fixed.begin(), fixed.end());
    Strings terminfo_then_fixed = {"/t"};
    terminfo_then_fixed.insert(terminfo_then_fixed.end(), fixed.begin(), fixed.end());

    // The home directory is given in the first three cases and still absent from their results,
    // because TERMINFO_DIRS is set. In "/x::/y:" both the gap in the middle and the end after the
    // last colon become the system directory. The empty value is a single empty piece, so it gives
    // that directory once, whereas an unset value gives the full default list.
    const std::pair<TerminalEnvironment, Strings> cases[] = {
        {env("/t", ":/b", "/home/u"), {"/t", "/usr/share/terminfo", "/b"}},
        {env({}, "/x::/y:", "/home/u"),
         {"/x", "/usr/share/terminfo", "/y", "/usr/share/terminfo"}},
        {env({}, "", "/home/u"), {"/usr/share/terminfo"}},
        {env({}, {}, "/home/u"), with_home},
        {env({}, {}, "/home/u/"), with_home},
        {env({}, {}, {}), fixed},
        {env("/t", {}, {}), terminfo_then_fixed},
        // A TERMINFO_DIRS that is not Unicode counts as unset.
        {env({}, "/caf\xe9", {}), fixed},
    };
    for (const auto& [environment, expected] : cases)
        EXPECT_EQ(terminfo_directories(environment), expected)
            << "TERMINFO_DIRS=" << environment.terminfo_dirs.value_or("(unset)");
}

// Owns a directory tree for one test. put and put_bytes fill it, dir names a search directory
// within it, and env points TERMINFO_DIRS at such directories.
class TerminalLookup : public ::testing::Test {
protected:
    void SetUp() override {
        // Relative to the working folder: TERMINFO_DIRS splits at every
        // colon, so a Windows drive letter could not be listed.
        root_ = "terminfo-lookup-" +
                std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                "-" + std::to_string(std::random_device()());
        std::filesystem::create_directories(root_);
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    // Writes a description whose first name is `tag` at root/dir/folder/name.
    std::string put(const std::string& dir, const std::string& folder, const std::string& name,
                    const std::string& tag) {
        testing::CompiledDescription image;
        image.names = tag;
        return put_bytes(dir, folder, name, image.bytes());
    }

    // Creates the folders as needed and returns the search directory, not the path of the file
    // written.
    std::string put_bytes(const std::string& dir, const std::string& folder,
                          const std::string& name, const std::string& bytes) {
        const auto folder_path = root_ / from_utf8(dir) / from_utf8(folder);
        std::filesystem::create_directories(folder_path);
        // The temporary stream closes at the end of the statement, so the bytes are on hand before
        // a lookup reads them.
        std::ofstream(folder_path / from_utf8(name), std::ios::binary) << bytes;
        return (root_ / dir).string();
    }

    // Only forms the path; nothing is created, which lets a test name a directory that does not
    // exist.
    std::string dir(const std::string& name) const { return (root_ / name).string(); }

    // With TERMINFO_DIRS set and TERMINFO unset, the search stays within the given directories and
    // cannot pick up a description installed on the machine.
    TerminalEnvironment env(std::string term, std::string dirs) const {
        TerminalEnvironment e;
        e.term = std::move(term);
        e.terminfo_dirs = std::move(dirs);
        return e;
    }

    // The first name of the description found, or "none".
    static std::string found(const TerminalEnvironment& environment) {
        // Goes through find_terminal_description, so the mintty fallback shows up here as
        // "cygwin".
        const auto description = find_terminal_description(environment);
        return description ? description->names.front() : "none";
    }

    std::filesystem::path root_;
};

TEST_F(TerminalLookup, FirstExistingPathWins) {
    put("a", "x", "xterm-t", "a-first-character");
    // 78 is the hex code of x, so directory a offers both folder forms for the same name.
    put("a", "78", "xterm-t", "a-hex");
    put("b", "x", "xterm-t", "b-first-character");
    put("c", "78", "xterm-t", "c-hex");
    const std::string missing = dir("missing");

    // Both files in a match; the folder named by the character is tried before the hex one.
    EXPECT_EQ(found(env("xterm-t", dir("a") + ":" + dir("b"))), "a-first-character");
    EXPECT_EQ(found(env("xterm-t", missing + ":" + dir("b") + ":" + dir("a"))),
              "b-first-character");
    // The hex folder is tried in the same directory before the next one.
    EXPECT_EQ(found(env("xterm-t", dir("c") + ":" + dir("b"))), "c-hex");

    // Directory a matches too, but TERMINFO is searched ahead of TERMINFO_DIRS.
    TerminalEnvironment with_terminfo = env("xterm-t", dir("a"));
    with_terminfo.terminfo = dir("c");
    EXPECT_EQ(found(with_terminfo), "c-hex");

    // Built without env() because TERMINFO_DIRS has to stay unset for the home directory to be
    // searched.
    TerminalEnvironment from_home;
    from_home.term = "xterm-t";
    put("home/.terminfo", "x", "xterm-t", "home");
    from_home.home = dir("home");
    EXPECT_EQ(found(from_home), "home");
}

TEST_F(TerminalLookup, NonAsciiFirstCharacterUsesItsCodePoint) {
    // The bytes c3 a9 are one character, U+00E9, so the hex folder is e9 and not c3.
    put("a", "e9", "\xc3\xa9t", "e-acute");
    EXPECT_EQ(found(env("\xc3\xa9t", dir("a"))), "e-acute");
    put("b", "\xc3\xa9", "\xc3\xa9t", "whole-character");
    // In b the folder is named by both bytes of the character. A lookup that took just the first
    // byte would miss it and go on to a.
    EXPECT_EQ(found(env("\xc3\xa9t", dir("b") + ":" + dir("a"))), "whole-character");
}

TEST_F(TerminalLookup, FailuresFallBackToMinttyOnlyWhenTermIsSet) {
    // The broken file comes first in the list and a good one of the same name second, which shows
    // whether the search goes on after a failed load.
    put_bytes("broken", "t", "term-b", "not a description");
    put("good", "t", "term-b", "good");
    const std::string dirs = dir("broken") + ":" + dir("good");

    struct Case {
        std::optional<std::string> term;
        std::optional<std::string> msyscon;
        std::string expected;
    };
    // An empty TERM counts as set and may fall back to mintty, while an unset or non-Unicode one
    // gives nothing even with MSYSCON present.
    const Case cases[] = {
        // A broken file ends the search; later directories are not tried.
        {"term-b", {}, "none"},
        {"term-b", "mintty.exe", "cygwin"},
        {"no-such-term", {}, "none"},
        {"no-such-term", "mintty.exe", "cygwin"},
        {"no-such-term", "MINTTY.EXE", "none"},
        {"", "mintty.exe", "cygwin"},
        {"", {}, "none"},
        {std::nullopt, "mintty.exe", "none"},
        {"caf\xe9", "mintty.exe", "none"},
    };
    for (const Case& c : cases) {
        TerminalEnvironment e = env("", dirs);
        e.term = c.term;
        e.msyscon = c.msyscon;
        EXPECT_EQ(found(e), c.expected)
            << "TERM=" << c.term.value_or("(unset)") << " MSYSCON=" << c.msyscon.value_or("(unset)");
    }

    // find_terminal_description hides the reason, so the error text is checked on the lookup
    // itself. An unknown name and an empty one give the same text.
    const auto failure = lookup_terminal_description(env("no-such-term", dirs));
    ASSERT_FALSE(failure.ok());
    EXPECT_EQ(failure.error().description(), "terminfo file not found");
    const auto empty = lookup_terminal_description(env("", dirs));
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error().description(), "terminfo file not found");
}

TEST(MinttyDescription, IsTheBuiltInCygwinEntry) {
    const TerminalDescription d = mintty_description();
    EXPECT_EQ(d.names, std::vector<std::string>{"cygwin"});
    EXPECT_EQ(d.numbers, (std::map<std::string, std::uint32_t, std::less<>>{{"colors", 8}}));
    // Comparing the whole map also catches an entry added or dropped by mistake.
    EXPECT_EQ(d.strings, (std::map<std::string, std::string, std::less<>>{
                             {"sgr0", "\x1b[0m"},
                             {"bold", "\x1b[1m"},
                             {"setaf", "\x1b[3%p1%dm"},
                             {"setab", "\x1b[4%p1%dm"},
                         }));
    EXPECT_TRUE(d.booleans.empty());
}

}  // namespace
}  // namespace runner
