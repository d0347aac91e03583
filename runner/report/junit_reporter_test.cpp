/*
 * Pins the exact text of the JUnit report and of the helpers that shape names, attribute values
 * and captured output. The reporter tests hand a recording output to a JunitReporter, take it
 * through a whole run, by hand or with drive_run, and compare the shared log with the full
 * document. The helper tests are tables of input and expected result, checked by equality. Because
 * whole strings are compared, a change to attribute order, spacing or escaping in the reporter
 * must be matched here.
 */
#include "runner/report/junit_reporter.hpp"

#include <gtest/gtest.h>

#include "runner/report/testing/recording_terminal.hpp"
#include "runner/report/testing/run_script.hpp"

namespace runner {
namespace {

using namespace std::chrono_literals;
using testing::drive_run;
using testing::ignored_case;
using testing::integration_case;
using testing::recording_output;

// What begin_run writes. It is kept apart from the rest so that a test can show nothing follows it
// until end_run.
constexpr const char* declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
// The tail end_run writes after the last case. Its two empty elements belong to the suite and are
// written even when cases have output of their own.
constexpr const char* document_end = "<system-out/><system-err/></testsuite></testsuites>\n";

// Cases finish as golden_b, then golden_a, and must be reported in that order: results are kept as
// they arrive, not sorted by name.
TEST(JunitReporter, WritesTheDeclarationAtStartAndTheRestWhenTheRunEnds) {
    auto [output, log] = recording_output();
    JunitReporter reporter(std::move(output));
    const CaseDescriptor second = integration_case("golden_b");
    const CaseDescriptor first = integration_case("golden_a");

    // The reporter ignores both arguments, so neither the count nor the seed 42 shows up in the
    // expected text.
    ASSERT_TRUE(reporter.begin_run(2, 42).ok());
    EXPECT_EQ(log->text(), declaration);
    // end_run takes the suite's totals from this state and not from the recorded results, so total
    // has to be set by hand for tests="2" to appear.
    RunState state;
    state.total = 2;
    for (const CaseDescriptor& descriptor : {second, first}) {
        ASSERT_TRUE(reporter.case_started(descriptor).ok());
        // A timeout notice alone leaves no mark on the report. The outcome passed to case_finished
        // decides, so both cases still count as passed.
        ASSERT_TRUE(reporter.case_timed_out(descriptor).ok());
        // Output of a passing case stays out without --show-output.
        ASSERT_TRUE(
            reporter.case_finished(descriptor, CaseOutcome::ok(), std::nullopt, "noise\n", state)
                .ok());
        ++state.passed;
    }
    // Two finished cases have added nothing: they are held in memory until end_run.
    EXPECT_EQ(log->text(), declaration);

    const Expected<bool> answer = reporter.end_run(state);
    ASSERT_TRUE(answer.ok());
    EXPECT_TRUE(answer.value());
    EXPECT_EQ(log->text(),
              std::string(declaration) +
                  "<testsuites><testsuite name=\"test\" package=\"test\" id=\"0\" errors=\"0\" "
                  "failures=\"0\" tests=\"2\" skipped=\"0\" >"
                  "<testcase classname=\"integration\" name=\"golden_b\" time=\"0\"/>"
                  "<testcase classname=\"integration\" name=\"golden_a\" time=\"0\"/>" +
                  document_end);
    EXPECT_EQ(log->count(testing::TerminalCall::Kind::SetForeground), 0u);
}

// Covers each outcome kind in one run, with display_output on so that a passing case's output is
// written too.
TEST(JunitReporter, FailingRunGivesOneRowPerOutcomeOnOneLine) {
    testing::RunScript script;
    script.display_output = true;
    // A missing duration is reported as time="0", and 250ms as "0.25". golden_quiet has no output,
    // so its element closes itself even with display_output on. golden_slow does have output,
    // "slow", but a case over its time limit gets only the failure element.
    script.cases = {
        {integration_case("golden_setup"), CaseOutcome::ok(), 250ms, "ok out\n", false},
        {integration_case("golden_quiet"), CaseOutcome::ok(), 1ms, "", false},
        {integration_case("golden_deliver"), CaseOutcome::failed(), 1s,
         "\x1b[31mred\x1b[0m ]]> <?x?>\n", false},
        {integration_case("golden_stop"),
         CaseOutcome::failed_with_message(
             "panic did not contain expected string\n      panic message: \"a & <b>\"\n "
             "expected substring: \"c\""),
         std::nullopt, "", false},
        {integration_case("golden_slow"), CaseOutcome::time_limit_exceeded(), 2s, "slow", false},
        {ignored_case("golden_skip", "later"), CaseOutcome::ignored(), std::nullopt, "", false},
    };
    auto [output, log] = recording_output();
    JunitReporter reporter(std::move(output));
    const Expected<bool> answer = drive_run(reporter, script);

    ASSERT_TRUE(answer.ok());
    // One plain failure, one with a message and one timeout make failed 3, so the run's answer is
    // false.
    EXPECT_FALSE(answer.value());
    EXPECT_EQ(
        log->text(),
        std::string(declaration) +
            "<testsuites><testsuite name=\"test\" package=\"test\" id=\"0\" errors=\"0\" "
            "failures=\"3\" tests=\"6\" skipped=\"1\" >"
            "<testcase classname=\"integration\" name=\"golden_setup\" time=\"0.25\">"
            "<system-out><![CDATA[ok out]]>&#xA;<![CDATA[]]></system-out></testcase>"
            "<testcase classname=\"integration\" name=\"golden_quiet\" time=\"0.001\"/>"
            "<testcase classname=\"integration\" name=\"golden_deliver\" time=\"1\">"
            "<failure type=\"assert\"/><system-out><![CDATA[\\u{1b}[31mred\\u{1b}[0m "
            "]]]]><![CDATA[> <]]><![CDATA[?x?>]]>&#xA;<![CDATA[]]></system-out></testcase>"
            "<testcase classname=\"integration\" name=\"golden_stop\" time=\"0\">"
            "<failure message=\"panic did not contain expected string&#xA;      panic message: "
            "&quot;a &amp; &lt;b>&quot;&#xA; expected substring: &quot;c&quot;\" "
            "type=\"assert\"/></testcase>"
            "<testcase classname=\"integration\" name=\"golden_slow\" time=\"2\">"
            "<failure type=\"timeout\"/></testcase>" +
            document_end);
    // One line: the only line feed ends the document.
    EXPECT_EQ(log->text().find('\n'), log->text().size() - 1);
}

// Ignored cases are recorded like others and skipped when results are written, so the suite has
// totals but no rows. With failed at 0 the answer is true.
TEST(JunitReporter, AllIgnoredRunHasNoTestcase) {
    testing::RunScript script;
    script.cases = {
        {ignored_case("golden_a", std::nullopt), CaseOutcome::ignored(), std::nullopt, "", false},
        {ignored_case("golden_b", "why"), CaseOutcome::ignored(), std::nullopt, "", false},
    };
    auto [output, log] = recording_output();
    JunitReporter reporter(std::move(output));
    const Expected<bool> answer = drive_run(reporter, script);

    ASSERT_TRUE(answer.ok());
    EXPECT_TRUE(answer.value());
    EXPECT_EQ(log->text(), std::string(declaration) +
                               "<testsuites><testsuite name=\"test\" package=\"test\" id=\"0\" "
                               "errors=\"0\" failures=\"0\" tests=\"2\" skipped=\"2\" >" +
                               document_end);
}

TEST(ClassAndName, SplitsByCaseKind) {
    const auto named = [](std::string name, CaseKind kind) {
        CaseDescriptor descriptor;
        descriptor.name = std::move(name);
        descriptor.kind = kind;
        return descriptor;
    };
    using Names = std::pair<std::string, std::string>;
    // A unit name gives its last "::" piece to the test and rejoins the others:
    // "net::client::connects" becomes "net::client" and "connects". A doc name is divided only
    // when " - " yields exactly two pieces, which are then trimmed; "a - b - c" yields three and
    // stays whole. The other kinds never split, even when the name holds a separator.
    const std::pair<CaseDescriptor, Names> rows[] = {
        {named("golden_setup", CaseKind::Integration), {"integration", "golden_setup"}},
        {named("a::b::c", CaseKind::Integration), {"integration", "a::b::c"}},
        {named("net::client::connects", CaseKind::Unit), {"net::client", "connects"}},
        {named("parser::reads", CaseKind::Unit), {"parser", "reads"}},
        {named("solo", CaseKind::Unit), {std::string(root_module_class_name), "solo"}},
        {named("  guide  -  example (line 3) ", CaseKind::Doc), {"guide", "example (line 3)"}},
        {named("no separator", CaseKind::Doc), {"doc", "no separator"}},
        {named("a - b - c", CaseKind::Doc), {"doc", "a - b - c"}},
        {named("x - y", CaseKind::Unknown), {"unknown", "x - y"}},
    };
    for (const auto& [descriptor, names] : rows) {
        EXPECT_EQ(class_and_name(descriptor), names) << descriptor.name;
    }
}

TEST(ToCdata, KeepsOutputOnOneLineInWellFormedSections) {
    // The first and last sections are written even when empty, so "\n" gives two empty ones, while
    // the empty middle line of "a\n\nb" gives none. The "]]><?" row depends on order: "]]>" has to
    // be replaced before "<?", whose replacement itself contains "]]>" and would otherwise be
    // split again. The row with a zero byte passes its length, 8, because a plain literal would
    // end at that byte.
    const std::pair<std::string, std::string> rows[] = {
        {"", "<![CDATA[]]>"},
        {"a\n", "<![CDATA[a]]>&#xA;<![CDATA[]]>"},
        {"\n", "<![CDATA[]]>&#xA;<![CDATA[]]>"},
        {"a\n\nb", "<![CDATA[a]]>&#xA;&#xA;<![CDATA[b]]>"},
        {"x]]>y", "<![CDATA[x]]]]><![CDATA[>y]]>"},
        {"<?php", "<![CDATA[<]]><![CDATA[?php]]>"},
        {"]]><?", "<![CDATA[]]]]><![CDATA[><]]><![CDATA[?]]>"},
        // Carriage returns travel as references like line feeds, since a
        // reader turns a raw one into a line feed.
        {"a\r\nb\r\n", "<![CDATA[a]]>&#xD;&#xA;<![CDATA[b]]>&#xD;&#xA;<![CDATA[]]>"},
        {"\r", "<![CDATA[]]>&#xD;<![CDATA[]]>"},
        {"x\ry]]>\r<?",
         "<![CDATA[x]]>&#xD;<![CDATA[y]]]]><![CDATA[>]]>&#xD;<![CDATA[<]]><![CDATA[?]]>"},
        // Characters XML forbids become visible escapes; tab and DEL are
        // allowed and stay.
        {std::string("\x1b[0m\0\x0b\x7f\t", 8), "<![CDATA[\\u{1b}[0m\\u{0}\\u{b}\x7f\t]]>"},
        {"\xEF\xBF\xBE\xEF\xBF\xBF\xEF\xBF\xBD", "<![CDATA[\\u{fffe}\\u{ffff}\xEF\xBF\xBD]]>"},
        {"\xff!", "<![CDATA[\xEF\xBF\xBD!]]>"},
        // Output that itself spells the opening of a section right before
        // a line feed keeps every byte; only sections made here are dropped.
        {"<![CDATA[\nend", "<![CDATA[<![CDATA[]]>&#xA;<![CDATA[end]]>"},
        {"a\n<![CDATA[\n\n", "<![CDATA[a]]>&#xA;<![CDATA[<![CDATA[]]>&#xA;&#xA;<![CDATA[]]>"},
    };
    for (const auto& [output, cdata] : rows) EXPECT_EQ(to_cdata(output), cdata) << output;
}

TEST(XmlAttributeEscape, EscapesMarkupLineBreaksAndForbiddenCharacters) {
    // The apostrophe, ">" and the tab pass through unchanged; values are always put in double
    // quotes. The lone \xC3 starts a sequence that the following space cannot continue, so that
    // one byte becomes U+FFFD and the space survives.
    const std::pair<std::string, std::string> rows[] = {
        {"a \"b\" & <c> d\ne", "a &quot;b&quot; &amp; &lt;c> d&#xA;e"},
        {"\x1b[1mbold", "\\u{1b}[1mbold"},
        {"bad \xC3 byte", "bad \xEF\xBF\xBD byte"},
        {"tab\tcr\r'quote'", "tab\tcr&#xD;'quote'"},
    };
    for (const auto& [text, escaped] : rows) EXPECT_EQ(xml_attribute_escape(text), escaped);
}

}  // namespace
}  // namespace runner
