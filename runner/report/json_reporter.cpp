/*
 * Turns each reporter event into one line of JSON. A method builds a JsonLine by chaining members
 * in the order they should appear, adds the optional ones only when there is something to say, and
 * hands the line to output_ in a single write. Nothing is remembered between events: totals and
 * the display setting arrive with the call. The same class serves runs and listings, so both
 * factories create it.
 */
#include "runner/report/json_reporter.hpp"

#include "runner/report/text.hpp"
#include "runner/text/utf8.hpp"

namespace runner {

namespace {

// One event line: "{ " + members joined by ", " + " }\n", keys in the order
// they are added.
class JsonLine {
public:
    // Decoding has to come before escaping, because json_escape passes invalid bytes through: a
    // lone 0xff becomes U+FFFD here and then needs no escape.
    JsonLine& text(std::string_view key, std::string_view value) {
        // Texts that hold invalid UTF-8 would make the line unreadable to
        // any JSON parser; valid text passes through unchanged.
        return raw(key, "\"" + json_escape(decode_utf8_lossy(value)) + "\"");
    }
    JsonLine& number(std::string_view key, std::uint64_t value) {
        return raw(key, std::to_string(value));
    }
    JsonLine& flag(std::string_view key, bool value) { return raw(key, value ? "true" : "false"); }
    // A bare JSON number, not a string: 1500 ms is written as 1.5 and one second as 1.
    JsonLine& seconds(std::string_view key, Duration value) {
        return raw(key, format_seconds_shortest(value));
    }

    // The whole line, written with one write so that nothing a case prints
    // with capture off can land inside it. No flush.
    Status write_to(ReportOutput& output) {
        // Closes the object inside line_ itself, so a JsonLine can be written once only, and needs
        // at least one member before that to have its opening brace.
        line_ += " }\n";
        return output.write(line_);
    }

private:
    // Takes a value that is already valid JSON and copies it as it is; keys are not escaped, so
    // they must be plain literals. An empty line_ marks the first member, which opens the object
    // instead of adding a comma.
    JsonLine& raw(std::string_view key, std::string_view value) {
        line_ += line_.empty() ? "{ " : ", ";
        line_ += "\"";
        line_ += key;
        line_ += "\": ";
        line_ += value;
        return *this;
    }

    std::string line_;
};

// The three failing kinds share one word, and case_finished tells them apart by its message or
// reason member. Without a default label, a compiler that checks enum switches can point out a
// kind added later.
std::string_view result_event(const CaseOutcome& outcome) {
    switch (outcome.kind) {
        case CaseOutcome::Kind::Ok: return "ok";
        case CaseOutcome::Kind::Ignored: return "ignored";
        case CaseOutcome::Kind::Failed:
        case CaseOutcome::Kind::FailedWithMessage:
        case CaseOutcome::Kind::TimeLimitExceeded: break;
    }
    return "failed";
}

}  // namespace

JsonReporter::JsonReporter(ReportOutput output) : output_(std::move(output)) {}

Status JsonReporter::begin_listing() {
    return JsonLine().text("type", "suite").text("event", "discovery").write_to(output_);
}

// kind_word becomes the type. ignore_message is present on each of these lines, empty when there
// is none, whereas case_finished leaves its message out.
Status JsonReporter::list_case(const CaseDescriptor& descriptor, std::string_view kind_word) {
    return JsonLine()
        .text("type", kind_word)
        .text("event", "discovered")
        .text("name", descriptor.name)
        .flag("ignore", descriptor.ignore)
        .text("ignore_message", descriptor.ignore_message.value_or(""))
        .text("source_path", descriptor.source_path)
        .number("start_line", descriptor.start_line)
        .number("start_col", descriptor.start_col)
        .number("end_line", descriptor.end_line)
        .number("end_col", descriptor.end_col)
        .write_to(output_);
}

// Ignored cases are not added to the total: 2 tests, 0 benchmarks and 1 ignored give a total of 2.
Status JsonReporter::end_listing(const DiscoveryCounts& counts) {
    return JsonLine()
        .text("type", "suite")
        .text("event", "completed")
        .number("tests", counts.tests)
        .number("benchmarks", counts.benchmarks)
        .number("total", counts.tests + counts.benchmarks)
        .number("ignored", counts.ignored)
        .write_to(output_);
}

Status JsonReporter::begin_run(std::size_t count, std::optional<std::uint64_t> shuffle_seed) {
    // A named line, as the seed is added only for a run that has one.
    JsonLine line;
    line.text("type", "suite").text("event", "started").number("test_count", count);
    if (shuffle_seed) line.number("shuffle_seed", *shuffle_seed);
    return line.write_to(output_);
}

Status JsonReporter::case_started(const CaseDescriptor& descriptor) {
    return JsonLine()
        .text("type", "test")
        .text("event", "started")
        .text("name", descriptor.name)
        .write_to(output_);
}

// Only a notice without a result; the result goes on the line that case_finished writes.
Status JsonReporter::case_timed_out(const CaseDescriptor& descriptor) {
    return JsonLine()
        .text("type", "test")
        .text("event", "timeout")
        .text("name", descriptor.name)
        .write_to(output_);
}

Status JsonReporter::case_finished(const CaseDescriptor& descriptor, const CaseOutcome& outcome,
                                   std::optional<Duration> exec_time, const CapturedOutput& output,
                                   const RunState& state) {
    JsonLine line;
    // Here the name comes before the event, the reverse of the started and timeout lines, and the
    // tests compare this order literally.
    line.text("type", "test").text("name", descriptor.name).text("event", result_event(outcome));
    if (exec_time) line.seconds("exec_time", *exec_time);
    // A passing case's output is noise unless the user asked to see it.
    if (!output.empty() && (state.display_output || outcome.kind != CaseOutcome::Kind::Ok)) {
        line.text("stdout", output);
    }
    // At most one of these members is written. A plain failure, or an ignored case without a
    // message, gets none.
    if (outcome.kind == CaseOutcome::Kind::FailedWithMessage) {
        line.text("message", outcome.message);
    } else if (outcome.kind == CaseOutcome::Kind::Ignored && descriptor.ignore_message) {
        line.text("message", *descriptor.ignore_message);
    } else if (outcome.kind == CaseOutcome::Kind::TimeLimitExceeded) {
        line.text("reason", "time limit exceeded");
    }
    return line.write_to(output_);
}

// The event word and the returned verdict rest on the same condition, so a run without cases
// reports ok and returns true.
Expected<bool> JsonReporter::end_run(const RunState& state) {
    JsonLine line;
    line.text("type", "suite")
        .text("event", state.failed == 0 ? "ok" : "failed")
        .number("passed", state.passed)
        .number("failed", state.failed)
        .number("ignored", state.ignored)
        .number("measured", state.measured)
        .number("filtered_out", state.filtered_out);
    if (state.exec_time) line.seconds("exec_time", *state.exec_time);
    RUNNER_TRY(line.write_to(output_));
    return state.failed == 0;
}

// The unused parameters keep the signature that the table in format_reporters.cpp requires of a
// run factory.
std::unique_ptr<Reporter> make_json_run_reporter(const RunOptions& options, std::uint64_t threads,
                                                ReportOutput output) {
    (void)options;
    (void)threads;
    return std::make_unique<JsonReporter>(std::move(output));
}

std::unique_ptr<Reporter> make_json_listing_reporter(ReportOutput output) {
    return std::make_unique<JsonReporter>(std::move(output));
}

}  // namespace runner
