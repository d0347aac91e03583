#include "runner/report/junit_reporter.hpp"

#include "runner/report/text.hpp"
#include "runner/text/escape.hpp"
#include "runner/text/trim.hpp"
#include "runner/text/utf8.hpp"

namespace runner {

namespace {

// Splits at every occurrence of the separator.
std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t at = text.find(separator); at != std::string_view::npos;
         at = text.find(separator, start)) {
        pieces.push_back(text.substr(start, at - start));
        start = at + separator.size();
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::string result;
    result.reserve(text.size());
    std::size_t start = 0;
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, start)) {
        result.append(text, start, at - start);
        result += to;
        start = at + from.size();
    }
    result.append(text, start);
    text = std::move(result);
}

// Build servers reject a document holding a character that XML 1.0 does
// not allow, even inside CDATA, and terminal colour codes in a case's
// output are common. Such characters are written as \u{hex} instead, the
// form the quoted texts of failure messages use. The text must be valid
// UTF-8.
std::string mend_forbidden_characters(std::string_view text) {
    std::string mended;
    mended.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') {
            append_code_point_escape(mended, byte);
        } else if (byte == 0xEF && text.substr(at, 2) == "\xEF\xBF" && at + 2 < text.size() &&
                   (static_cast<unsigned char>(text[at + 2]) & 0xFE) == 0xBE) {
            // U+FFFE and U+FFFF
            append_code_point_escape(mended,
                                     0xFFFE | (static_cast<unsigned char>(text[at + 2]) & 1));
            at += 2;
        } else {
            mended += text[at];
        }
    }
    return mended;
}

std::string attribute(std::string_view name, std::string_view value) {
    return " " + std::string(name) + "=\"" + std::string(value) + "\"";
}

}  // namespace

std::pair<std::string, std::string> class_and_name(const CaseDescriptor& descriptor) {
    switch (descriptor.kind) {
        case CaseKind::Integration: return {"integration", descriptor.name};
        case CaseKind::Unit: {
            std::vector<std::string_view> pieces = split(descriptor.name, "::");
            std::string test_name(pieces.back());
            pieces.pop_back();
            if (pieces.empty()) return {std::string(root_module_class_name), test_name};
            std::string class_name(pieces.front());
            for (std::size_t i = 1; i < pieces.size(); ++i) {
                class_name += "::";
                class_name += pieces[i];
            }
            return {class_name, test_name};
        }
        case CaseKind::Doc: {
            const std::vector<std::string_view> pieces = split(descriptor.name, " - ");
            if (pieces.size() == 2) {
                return {std::string(trim_white_space(pieces[0])),
                        std::string(trim_white_space(pieces[1]))};
            }
            // A name that does not read as "item - line": keep it whole.
            return {"doc", descriptor.name};
        }
        case CaseKind::Unknown: break;
    }
    return {"unknown", descriptor.name};
}

std::string xml_attribute_escape(std::string_view text) {
    const std::string mended = mend_forbidden_characters(decode_utf8_lossy(text));
    std::string escaped;
    escaped.reserve(mended.size());
    for (const char c : mended) {
        switch (c) {
            case '&': escaped += "&amp;"; break;
            case '<': escaped += "&lt;"; break;
            case '"': escaped += "&quot;"; break;
            // A reader normalises raw line breaks in attribute values to
            // spaces; references keep them.
            case '\n': escaped += "&#xA;"; break;
            case '\r': escaped += "&#xD;"; break;
            default: escaped += c;
        }
    }
    return escaped;
}

// Each line gets a section of its own, with a character reference for the
// line feed or carriage return between sections, so the document stays on
// one line and a reader gets every break back as it was: a raw carriage
// return, even inside CDATA, reaches the reader as a line feed. A section
// between two breaks is left out when it is empty; the first and the last
// are always written. Only sections made here are ever dropped: removing
// the text of an empty section from the whole result would also eat output
// that happens to spell one, such as "<![CDATA[" at the end of a line.
std::string to_cdata(std::string_view output) {
    const std::string text = mend_forbidden_characters(decode_utf8_lossy(output));
    std::string result;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find_first_of("\n\r", start);
        const bool first = start == 0;
        const bool last = end == std::string::npos;
        if (first || last || end > start) {
            std::string section = text.substr(start, last ? std::string::npos : end - start);
            replace_all(section, "]]>", "]]]]><![CDATA[>");
            replace_all(section, "<?", "<]]><![CDATA[?");
            result += "<![CDATA[" + section + "]]>";
        }
        if (last) break;
        result += text[end] == '\n' ? "&#xA;" : "&#xD;";
        start = end + 1;
    }
    return result;
}

JunitReporter::JunitReporter(ReportOutput output) : output_(std::move(output)) {}

Status JunitReporter::begin_run(std::size_t, std::optional<std::uint64_t>) {
    return output_.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
}

Status JunitReporter::case_started(const CaseDescriptor&) { return {}; }

Status JunitReporter::case_timed_out(const CaseDescriptor&) { return {}; }

Status JunitReporter::case_finished(const CaseDescriptor& descriptor, const CaseOutcome& outcome,
                                    std::optional<Duration> exec_time, const CapturedOutput& output,
                                    const RunState&) {
    results_.push_back({descriptor, outcome, exec_time.value_or(Duration::zero()), output});
    return {};
}

Expected<bool> JunitReporter::end_run(const RunState& state) {
    // Taken out first, so the results are gone however the writing ends.
    const std::vector<RecordedResult> results = std::exchange(results_, {});
    RUNNER_TRY(output_.write("<testsuites>"));
    RUNNER_TRY(output_.write("<testsuite" + attribute("name", "test") +
                             attribute("package", "test") + attribute("id", "0") +
                             attribute("errors", "0") +
                             attribute("failures", std::to_string(state.failed)) +
                             attribute("tests", std::to_string(state.total)) +
                             attribute("skipped", std::to_string(state.ignored)) + " >"));
    for (const RecordedResult& result : results) {
        RUNNER_TRY(write_result(result, state.display_output));
    }
    for (std::string_view piece :
         {"<system-out/>", "<system-err/>", "</testsuite>", "</testsuites>", "\n"}) {
        RUNNER_TRY(output_.write(piece));
    }
    return state.failed == 0;
}

Status JunitReporter::write_result(const RecordedResult& result, bool display_output) {
    if (result.outcome.kind == CaseOutcome::Kind::Ignored) return {};

    const auto [class_name, test_name] = class_and_name(result.descriptor);
    const std::string open_tag = "<testcase" +
                                 attribute("classname", xml_attribute_escape(class_name)) +
                                 attribute("name", xml_attribute_escape(test_name)) +
                                 attribute("time", format_seconds_shortest(result.duration));

    const auto write_output = [&]() -> Status {
        RUNNER_TRY(output_.write("<system-out>"));
        RUNNER_TRY(output_.write(to_cdata(result.output)));
        return output_.write("</system-out>");
    };

    switch (result.outcome.kind) {
        case CaseOutcome::Kind::Ok:
            RUNNER_TRY(output_.write(open_tag));
            if (result.output.empty() || !display_output) return output_.write("/>");
            RUNNER_TRY(output_.write("><system-out>"));
            RUNNER_TRY(output_.write(to_cdata(result.output)));
            RUNNER_TRY(output_.write("</system-out>"));
            return output_.write("</testcase>");
        case CaseOutcome::Kind::Failed:
        case CaseOutcome::Kind::FailedWithMessage: {
            RUNNER_TRY(output_.write(open_tag + ">"));
            std::string failure = "<failure";
            if (result.outcome.kind == CaseOutcome::Kind::FailedWithMessage) {
                failure += attribute("message", xml_attribute_escape(result.outcome.message));
            }
            RUNNER_TRY(output_.write(failure + attribute("type", "assert") + "/>"));
            if (!result.output.empty()) RUNNER_TRY(write_output());
            return output_.write("</testcase>");
        }
        case CaseOutcome::Kind::TimeLimitExceeded:
            RUNNER_TRY(output_.write(open_tag + ">"));
            RUNNER_TRY(output_.write("<failure" + attribute("type", "timeout") + "/>"));
            return output_.write("</testcase>");
        case CaseOutcome::Kind::Ignored: break;
    }
    return {};
}

std::unique_ptr<Reporter> make_junit_run_reporter(const RunOptions& options, std::uint64_t threads,
                                                ReportOutput output) {
    (void)options;
    (void)threads;
    return std::make_unique<JunitReporter>(std::move(output));
}

}  // namespace runner
