/*
 * Pins down what the golden checks do: how exit codes are parsed, the exact text of each failure
 * message, and when golden files are compared or rewritten. A check reports a mismatch by raising,
 * and failure_of hands back what its lambda raised, or nothing if the check passed. The tests that
 * need files use the GoldenFiles fixture, which writes real files into golden_dir() and removes
 * them when the test ends. GOLDEN_UPDATE decides whether a differing file is a failure or gets
 * rewritten, so tests set it through ScopedEnv.
 */
#include "suite/checks.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "runner/platform/testing/environment.hpp"
#include "runner/suite_api.hpp"
#include "suite/raised.hpp"
#include "suite/project_paths.hpp"

namespace golden {
namespace {

namespace fs = std::filesystem;

// The system's text for a missing file (ENOENT, or ERROR_FILE_NOT_FOUND on
// Windows: both are 2), as the suite passes it on.
std::string not_found_text(const fs::path& path) {
    // Reads the missing path for real instead of spelling the text out, because the system's
    // wording differs between platforms; only the " (os error 2)" ending is fixed.
    const auto read = runner::read_whole_file(utf8_text(path));
    EXPECT_FALSE(read.ok());
    // error() is asked for only when the read failed. If the file does exist, the empty text also
    // fails the next expectation.
    const std::string text = read.ok() ? "" : read.error().description();
    EXPECT_TRUE(text.ends_with(" (os error 2)")) << text;
    return text;
}

TEST(ExitCodeSyntax, ParsesASigned32BitDecimalBetweenWhitespace) {
    using Parsed = std::variant<std::int32_t, IntegerError>;
    // Spaces outside ASCII, here U+00A0 and U+3000, are trimmed, but a byte order mark is not and
    // counts as an invalid digit. Literals such as "\xC2\xA0" "101" are split because a hex escape
    // would swallow the digits after it. The lowest value is written -2147483647 - 1 because
    // 2147483648 does not fit a 32-bit int.
    const std::pair<std::string, Parsed> cases[] = {
        {"0", 0},
        {"0\n", 0},
        {" 0 ", 0},
        {"+0", 0},
        {"-1\r\n", -1},
        {"\xC2\xA0" "101\xE3\x80\x80", 101},
        {"007", 7},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"", IntegerError::Empty},
        {" \n", IntegerError::Empty},
        {"+", IntegerError::InvalidDigit},
        {"-", IntegerError::InvalidDigit},
        {"+-1", IntegerError::InvalidDigit},
        {"1.0", IntegerError::InvalidDigit},
        {"0x1", IntegerError::InvalidDigit},
        {"1 2", IntegerError::InvalidDigit},
        {"\xEF\xBB\xBF" "0", IntegerError::InvalidDigit},
        {"\xD9\xA3", IntegerError::InvalidDigit},  // a non-ASCII digit
        {"2147483648", IntegerError::TooLarge},
        {"99999999999999999999999999", IntegerError::TooLarge},
        {"-2147483649", IntegerError::TooSmall},
    };
    // Comparing variants checks which alternative is held as well as its value, so an error can't
    // pass for a number.
    for (const auto& [text, parsed] : cases) EXPECT_EQ(parse_exit_code(text), parsed) << text;
}

TEST(Messages, EqualityAssertionInBothFormsAndBytesAsDecimalLists) {
    // The note follows "failed: " on the first line; without one, as in the next case, that line
    // stops at "failed".
    EXPECT_EQ(equality_message("3", "0", "exit code mismatch for setup"),
              "assertion `left == right` failed: exit code mismatch for setup\n"
              "  left: 3\n right: 0");
    EXPECT_EQ(equality_message(byte_list("ok"), byte_list("")),
              "assertion `left == right` failed\n  left: [111, 107]\n right: []");
    // The byte 0xFF must come out as 255 even where char is signed and would hold it as -1.
    EXPECT_EQ(byte_list("\xFF\n"), "[255, 10]");
}

TEST(Messages, TheStandardOutputMismatchIsTheEqualityMessageOfTheByteLists) {
    std::string every_byte;
    // The counter is an int: an unsigned char would wrap from 0 to 255 and the loop would not end.
    for (int value = 255; value >= 0; --value) every_byte += static_cast<char>(value);
    const std::pair<std::string, std::string> cases[] = {
        {"", ""}, {"ok", ""}, {"", "a\n"}, {every_byte, "\x00\x09\x0A\x63\x64"},
    };
    for (const auto& [actual, expected] : cases) {
        const std::string message = stdout_mismatch_message(actual, expected);
        EXPECT_EQ(message, equality_message(byte_list(actual), byte_list(expected))) << actual;
    }
}

TEST(Messages, AnOutputPastTheExcerptLimitListsItsStartAndEnd) {
    // Half of the limit is kept from each end, so the text below is built to lose exactly its 1000
    // dashes: the kept start is all 'a' and the kept end all 'z'.
    const std::size_t half = runner::excerpt_limit / 2;
    const std::string actual = std::string(half, 'a') + std::string(1000, '-') + std::string(half, 'z');
    const std::string message = stdout_mismatch_message(actual, "ok");
    // The two excerpts form one list around the note, so the start loses its closing bracket here
    // and the end loses its opening one below.
    std::string start = byte_list(std::string(half, 'a'));
    start.pop_back();  // the "]"
    const std::string end = byte_list(std::string(half, 'z')).substr(1);
    EXPECT_EQ(message, "assertion `left == right` failed\n  left: " + start +
                           ",\n[... 1000 bytes left out ...]\n" + end + "\n right: [111, 107]");
    // At the limit the list is whole.
    const std::string at_limit(runner::excerpt_limit, 'x');
    // This pins the boundary: an output of exactly excerpt_limit bytes gets no "left out" note.
    EXPECT_EQ(stdout_mismatch_message(at_limit, ""), equality_message(byte_list(at_limit), "[]"));
}

// Fixture for tests that need files in the golden folder. A path handed to write() or added to
// written_paths() is removed in TearDown, which GoogleTest also runs after a failed ASSERT. Files
// that the code under test creates must be added by hand.
class GoldenFiles : public ::testing::Test {
protected:
    // Each test writes files of its own name, as the tests may run at once.
    std::string name(const std::string& suffix) {
        // GoogleTest knows the current test only while one runs, so call this from a test body.
        // With an empty suffix the name is the test's own.
        return std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
               suffix;
    }
    std::string write(const std::string& golden_name, const std::string& extension,
                      const std::string& bytes) {
        fs::create_directories(golden_dir());
        const fs::path path = golden_dir() / (golden_name + extension);
        // Binary mode keeps "\r\n" and "\n" as given on Windows too. The stream is a temporary, so
        // the file is closed, and its bytes written, at the end of this statement.
        std::ofstream(path, std::ios::binary) << bytes;
        written_.push_back(path);
        // Returns the path as the failure messages print it, ready for use in an expected text.
        return display_text(path);
    }
    // Files and folders to remove afterwards, in this order.
    std::vector<fs::path>& written_paths() { return written_; }
    void TearDown() override {
        // remove() takes a folder only when it is empty, so contents must be listed before their
        // folder. A path that is already gone is no error.
        for (const fs::path& path : written_) fs::remove(path);
    }
    static ToolResult result(std::optional<int> code, std::string out, std::string err) {
        // No exit code (nullopt) stands for a tool that ended without one, such as one killed by a
        // signal.
        return ToolResult{code, std::move(out), std::move(err)};
    }

private:
    // GoogleTest makes a new fixture object for each test, so the list starts empty.
    std::vector<fs::path> written_;
};

TEST_F(GoldenFiles, LiveUnderTheProjectRoot) {
    EXPECT_EQ(golden_dir(), project_root() / "tests/golden/murl");
}

TEST_F(GoldenFiles, ExitCodeFileProblemsFailWithTheirMessages) {
    // This file is only named, not written, so that reading it fails.
    const fs::path missing_path = golden_dir() / (name("_missing") + ".exitcode");
    const std::string missing = display_text(missing_path);
    // 0xE9 opens a three-byte UTF-8 sequence, but a line feed follows it, so the file is not valid
    // UTF-8.
    const std::string not_utf8 = write(name("_latin1"), ".exitcode", "0\xE9\n");
    write(name("_hex"), ".exitcode", "0x1\n");
    write(name("_empty"), ".exitcode", "");
    // Beyond the cap by one byte, and a file at the cap that still parses.
    const std::string too_long = write(name("_long"), ".exitcode", std::string(64, ' ') + "7");
    // 63 spaces and the digit make 64 bytes. The 7 is the last byte, so a read that stopped one
    // byte early would find only whitespace.
    write(name("_at_cap"), ".exitcode", std::string(63, ' ') + "7");
    EXPECT_EQ(golden_exit_code(name("_at_cap")), 7);

    // Two stages can fail. Problems with reading, which include the UTF-8 and size tests, name the
    // file; problems with parsing only give the integer error. An empty file reads well and fails
    // in the second stage.
    const std::pair<std::string, std::string> cases[] = {
        {name("_missing"),
         "Failed to read " + missing + ": " + not_found_text(missing_path)},
        {name("_latin1"), "Failed to read " + not_utf8 + ": the file is not valid UTF-8 text"},
        {name("_hex"),
         "an operation returned an error where success was required: invalid integer: invalid "
         "digit"},
        {name("_empty"),
         "an operation returned an error where success was required: invalid integer: empty "
         "text"},
        {name("_long"), "Failed to read " + too_long + ": the file is larger than 64 bytes"},
    };
    for (const auto& row : cases) {
        const std::string& golden_name = row.first;
        const std::string& message = row.second;
        const auto raised = failure_of([&] { (void)golden_exit_code(golden_name); });
        // This must be an ASSERT, as the next line dereferences the optional.
        ASSERT_TRUE(raised.has_value()) << golden_name;
        EXPECT_EQ(raised->message, message);
    }
}

TEST_F(GoldenFiles, ExitCodeCheckComparesWithTheFileAndNotesTheLabel) {
    write(name(""), ".exitcode", " -1\r\n");
    // A tool without an exit code is compared as -1, so a golden file that holds -1 accepts it.
    // The whitespace and "\r\n" around the number do not matter.
    EXPECT_FALSE(failure_of([&] { check_exit_code(result(std::nullopt, "", ""), name("")); }));

    write(name("_zero"), ".exitcode", "0\n");
    EXPECT_FALSE(failure_of([&] { check_exit_code(result(0, "", ""), name("_zero")); }));
    // The tool's code is the left value and the file's the right one; the label given to the check
    // ends the first line.
    const auto raised = failure_of([&] { check_exit_code(result(3, "", ""), name("_zero")); });
    ASSERT_TRUE(raised);
    EXPECT_EQ(raised->message, "assertion `left == right` failed: exit code mismatch for " +
                                   name("_zero") + "\n  left: 3\n right: 0");
}

TEST_F(GoldenFiles, StandardOutputMustMatchByteForByte) {
    write(name("_empty"), ".stdout", "");
    write(name("_line"), ".stdout", "a\n");
    EXPECT_FALSE(failure_of([&] { check_stdout(result(0, "", ""), name("_empty")); }));
    EXPECT_FALSE(failure_of([&] { check_stdout(result(0, "a\n", ""), name("_line")); }));

    // Nothing is normalised before the comparison: a missing last line feed fails, and so does
    // "\r\n" against "\n", which shows as the extra 13.
    const std::tuple<std::string, std::string, std::string> differences[] = {
        {"ok", name("_empty"), "  left: [111, 107]\n right: []"},
        {"a", name("_line"), "  left: [97]\n right: [97, 10]"},
        {"a\r\n", name("_line"), "  left: [97, 13, 10]\n right: [97, 10]"},
    };
    for (const auto& row : differences) {
        const std::string& actual = std::get<0>(row);
        const std::string& golden_name = std::get<1>(row);
        const auto raised = failure_of([&] { check_stdout(result(0, actual, ""), golden_name); });
        ASSERT_TRUE(raised) << actual;
        EXPECT_EQ(raised->message, "assertion `left == right` failed\n" + std::get<2>(row));
    }

    // A missing golden file is a failure even when the output is empty; it is not read as an empty
    // file.
    const auto missing = failure_of([&] { check_stdout(result(0, "", ""), name("_none")); });
    ASSERT_TRUE(missing);
    const fs::path none = golden_dir() / (name("_none") + ".stdout");
    EXPECT_EQ(missing->message, "Failed to read " + display_text(none) + ": " + not_found_text(none));
}

std::string read_bytes(const fs::path& path) {
    // A file that can't be opened gives an empty string, so compare with non-empty bytes where its
    // existence matters.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A time long past, to tell a file the update left alone from one it wrote.
const fs::file_time_type long_ago = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);

TEST_F(GoldenFiles, AnUpdateRewritesOnlyTheFilesThatDifferAndNamesThem) {
    const runner::testing::ScopedEnv update("GOLDEN_UPDATE", "1");
    // One golden file's state before the update and the one expected after it. The written flag
    // says whether the check must write the file, and so also whether a line must name it.
    struct Row {
        std::string golden_name;
        const char* extension;
        std::optional<std::string> before;  // none: no file yet
        std::string after;
        bool written;
    };
    const ToolResult exited_2{2, std::string("line\r\n\xFF\0end", 10), ""};
    const std::string out = exited_2.standard_output;
    // An update replaces whatever the normal check would refuse, including exit code files that do
    // not parse or are not UTF-8. A new exit code file holds the number and a line feed. For
    // standard output a single extra byte is enough to be rewritten.
    const std::vector<Row> rows = {
        {name("_code_missing"), ".exitcode", std::nullopt, "2\n", true},
        {name("_code_other"), ".exitcode", "0\n", "2\n", true},
        {name("_code_not_a_number"), ".exitcode", "two\n", "2\n", true},
        {name("_code_not_utf8"), ".exitcode", "2\xE9", "2\n", true},
        // Accepted as it is by the normal check, so left as it is.
        {name("_code_same"), ".exitcode", " +2\r\n", " +2\r\n", false},
        {name("_out_missing"), ".stdout", std::nullopt, out, true},
        {name("_out_other"), ".stdout", "line\n", out, true},
        {name("_out_longer"), ".stdout", out + "\n", out, true},
        {name("_out_same"), ".stdout", out, out, false},
    };
    std::string expected_lines;
    // The time each file has once set: file systems keep it coarser than
    // the clock gives it.
    std::map<fs::path, fs::file_time_type> set_times;
    for (const Row& row : rows) {
        const fs::path path = golden_dir() / (row.golden_name + row.extension);
        // Clears what an interrupted earlier run may have left, or a "missing" row would not start
        // without its file.
        fs::remove(path);
        if (row.before) {
            write(row.golden_name, row.extension, *row.before);
            // The old time makes any rewrite visible, even one that puts back the same bytes.
            fs::last_write_time(path, long_ago);
            set_times[path] = fs::last_write_time(path);
        } else {
            // The check will create this file, so it is listed here for removal.
            written_paths().push_back(path);
        }
        // The lines are gathered in the order of the rows, so the checks below must run in that
        // same order.
        if (row.written) expected_lines += "updated tests/golden/murl/" + row.golden_name + row.extension + "\n";
    }

    ::testing::internal::CaptureStderr();
    for (const Row& row : rows) {
        const auto raised = failure_of([&] {
            if (std::string(row.extension) == ".exitcode")
                check_exit_code(exited_2, row.golden_name);
            else
                check_stdout(exited_2, row.golden_name);
        });
        // The streamed part is evaluated only when the expectation fails, which is when raised
        // holds a value.
        EXPECT_FALSE(raised) << row.golden_name << ": " << raised->message;
    }
    const std::string lines = ::testing::internal::GetCapturedStderr();

    for (const Row& row : rows) {
        const fs::path path = golden_dir() / (row.golden_name + row.extension);
        EXPECT_EQ(read_bytes(path), row.after) << row.golden_name;
        // A row without a recorded time had no file before, so it counts as written; the
        // comparison above has already shown its bytes. The contains() test comes first, so
        // operator[] does not add an entry.
        EXPECT_EQ(!set_times.contains(path) || fs::last_write_time(path) != set_times[path],
                  row.written)
            << row.golden_name;
    }
    EXPECT_EQ(lines, expected_lines);
    // Nothing of the replacements is left beside the golden files.
    for (const auto& entry : fs::directory_iterator(golden_dir()))
        EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
}

TEST_F(GoldenFiles, AnUpdateStillFailsOnAGoldenFileThatCannotBeRead) {
    const runner::testing::ScopedEnv update("GOLDEN_UPDATE", "1");
    // A folder where the file should be is no golden file to overwrite.
    const fs::path folder = golden_dir() / (name("") + ".stdout");
    // The folder is given contents, so it can't be dropped as an empty one without the last
    // expectation noticing.
    fs::create_directories(folder / "inside");
    // The inner folder is listed first, since TearDown can remove the outer one only once it is
    // empty.
    written_paths().push_back(folder / "inside");
    written_paths().push_back(folder);
    const auto raised = failure_of([&] { check_stdout(result(0, "x", ""), name("")); });
    ASSERT_TRUE(raised);
    // Only the start is compared, because the reason for not reading a folder differs between
    // systems.
    EXPECT_TRUE(raised->message.starts_with("Failed to read " + display_text(folder) + ": "))
        << raised->message;
    EXPECT_TRUE(fs::is_directory(folder / "inside"));
}

TEST_F(GoldenFiles, OnlyTheValueOneAsksForAnUpdate) {
    write(name(""), ".exitcode", "0\n");
    write(name(""), ".stdout", "a\n");
    // The value must be exactly "1": "1 " shows that it is not trimmed and "01" that it is not
    // read as a number. The nullopt row leaves the variable unset.
    const std::optional<std::string> values[] = {std::nullopt, "", "0", "true", "1 ", "01"};
    for (const auto& value : values) {
        const runner::testing::ScopedEnv update("GOLDEN_UPDATE", value);
        EXPECT_TRUE(failure_of([&] { check_exit_code(result(1, "", ""), name("")); }))
            << value.value_or("(unset)");
        EXPECT_TRUE(failure_of([&] { check_stdout(result(0, "b\n", ""), name("")); }))
            << value.value_or("(unset)");
    }
    // Read after all the values have been tried: a single unwanted update would have left "1\n"
    // here or "b\n" in the other file.
    EXPECT_EQ(read_bytes(golden_dir() / (name("") + ".exitcode")), "0\n");
    EXPECT_EQ(read_bytes(golden_dir() / (name("") + ".stdout")), "a\n");
}

TEST(Checks, MarkersAreSearchedInStandardErrorOnly) {
    const ToolResult found{0, "", "log\nREADY:testid\n"};
    // The last argument is the start of the failure message, so it plays no part when the marker
    // is found.
    EXPECT_FALSE(failure_of([&] { check_stderr_contains(found, "READY:testid", "p: "); }));

    // The same marker on standard output does not count. The message is the given prefix and then
    // standard error, with the invalid byte 0xFF shown as U+FFFD (EF BF BD).
    const ToolResult on_stdout{0, "READY:testid\n", "other \xFF\n"};
    const auto raised =
        failure_of([&] { check_stderr_contains(on_stdout, "READY:testid", "prefix, got: "); });
    ASSERT_TRUE(raised);
    EXPECT_EQ(raised->message, "prefix, got: other \xEF\xBF\xBD\n");

    // The search minds upper and lower case.
    const ToolResult other_case{0, "", "ready:testid"};
    EXPECT_TRUE(failure_of([&] { check_stderr_contains(other_case, "READY:testid", ""); }));
}

TEST(Checks, AMarkerIsFoundAsInTheDecodedTextWithoutDecodingAHugeStandardError) {
    // Not UTF-8 before and after the marker: it is found all the same, and a
    // marker that holds U+FFFD matches what decoding makes of the bytes.
    const ToolResult mixed{0, "", "\xFF\xC3READY:testid\xE2\x82"};
    EXPECT_FALSE(failure_of([&] { check_stderr_contains(mixed, "READY:testid", ""); }));
    EXPECT_FALSE(failure_of([&] { check_stderr_contains(mixed, "\xEF\xBF\xBDREADY", ""); }));
    EXPECT_TRUE(failure_of([&] { check_stderr_contains(mixed, "\xC3R", ""); }));
    // A marker that is no UTF-8 is looked for in the decoded text as
    // before: a byte from inside a sequence is found there, a replaced
    // byte is not.
    const ToolResult euro{0, "", "\xE2\x82\xAC\xFF"};
    EXPECT_FALSE(failure_of([&] { check_stderr_contains(euro, "\x82", ""); }));
    EXPECT_TRUE(failure_of([&] { check_stderr_contains(euro, "\xFF", ""); }));
}

TEST(Checks, AMissedMarkerQuotesAHugeStandardErrorByItsStartAndEnd) {
    const std::size_t half = runner::excerpt_limit / 2;
    const ToolResult flood{0, "", "first" + std::string(3 * runner::excerpt_limit, 'x') + "last"};
    const auto raised = failure_of([&] { check_stderr_contains(flood, "READY", "p, got: "); });
    ASSERT_TRUE(raised);
    // Subtracts 2 * half and not the limit itself, which stays right if the limit is odd. With an
    // even limit L the text has 3L + 9 bytes, and 2L + 9 are left out.
    const std::size_t left_out = flood.standard_error.size() - 2 * half;
    EXPECT_EQ(raised->message, "p, got: " + flood.standard_error.substr(0, half) + "\n[... " +
                                   std::to_string(left_out) + " bytes left out ...]\n" +
                                   flood.standard_error.substr(flood.standard_error.size() - half));
}

TEST(Checks, ExistenceAcceptsFilesAndDirectories) {
    const fs::path dir = fs::path(::testing::TempDir()) / "golden_exists_check";
    fs::create_directories(dir / "sub");
    std::ofstream(dir / "file") << "";
    EXPECT_FALSE(failure_of([&] { check_exists(dir / "file", "c"); }));
    EXPECT_FALSE(failure_of([&] { check_exists(dir / "sub", "c"); }));
    // The second argument is the expression as the message should quote it; the path itself does
    // not appear.
    const auto raised = failure_of([&] { check_exists(dir / "gone", "x.exists()"); });
    ASSERT_TRUE(raised);
    EXPECT_EQ(raised->message, "assertion failed: x.exists()");
    fs::remove_all(dir);
}

TEST(Checks, FailuresCarryTheCallersPosition) {
    // The report names this file, relative to the project root, and the
    // line of the failing call rather than a line inside the checks.
    const ToolResult silent{0, "", ""};
    // The checked call must stay on the very next line, as the expected line number is counted
    // from here.
    const int line = __LINE__ + 1;
    const auto raised = failure_of([&] { check_stderr_contains(silent, "x", "none: "); });
    ASSERT_TRUE(raised);
    // A column follows the last colon and is left open, so only the file and the line are pinned.
    EXPECT_NE(raised->report.find(" panicked at suite/checks_test.cpp:" +
                                  std::to_string(line) + ":"),
              std::string::npos)
        << raised->report;
    EXPECT_NE(raised->report.find("\nnone: \n"), std::string::npos) << raised->report;
}

}  // namespace
}  // namespace golden
