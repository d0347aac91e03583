// json_escape and the JSON event lines built with it. Whatever bytes a case
// name, an ignore message, a failure message or a case's output holds, every
// event is one line that a strict JSON reader accepts, with its members in
// the fixed order, and every text member reads back as the text that went
// in (after invalid UTF-8 became U+FFFD). Durations read back as the same
// double.
//
// Input: the text, then optionally a NUL and 8 bytes of a duration in
// nanoseconds.
#include <cmath>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.hpp"
#include "runner/report/json_reporter.hpp"
#include "runner/report/testing/recording_terminal.hpp"
#include "runner/text/utf8.hpp"

namespace {

using runner::CaseDescriptor;
using runner::CaseOutcome;
using runner::Duration;

// The one line an event wrote, read strictly.
fuzz::JsonObject read_line(const std::string& line) {
    FUZZ_CHECK(!line.empty() && line.back() == '\n', line);
    FUZZ_CHECK(line.find('\n') == line.size() - 1, line);
    FUZZ_CHECK(line.starts_with("{ ") && line.ends_with(" }\n"), line);
    auto object = fuzz::JsonReader(std::string_view(line).substr(0, line.size() - 1)).object();
    FUZZ_CHECK(object.has_value(), line);
    return *object;
}

// The single write of one event.
fuzz::JsonObject only_line(runner::testing::TerminalLog& log) {
    const auto writes = log.writes();
    FUZZ_CHECK(writes.size() == 1, log.text());
    log.calls.clear();
    return read_line(writes.front());
}

void check_keys(const fuzz::JsonObject& object, const std::vector<std::string>& expected) {
    std::string shown;
    for (const auto& key : fuzz::keys(object)) shown += key + ",";
    FUZZ_CHECK(fuzz::keys(object) == expected, shown);
}

void check_text(const fuzz::JsonObject& object, std::string_view key, const std::string& expected) {
    const auto value = fuzz::string_member(object, key);
    FUZZ_CHECK(value.has_value(), key);
    FUZZ_CHECK(*value == expected, *value);
}

// Seconds as written must read back as whole seconds plus nanoseconds / 1e9.
void check_seconds(const fuzz::JsonObject& object, Duration duration) {
    const fuzz::JsonValue* value = fuzz::member(object, "exec_time");
    FUZZ_CHECK(value != nullptr && std::holds_alternative<fuzz::JsonNumber>(*value), "exec_time");
    const std::string& text = std::get<fuzz::JsonNumber>(*value).text;
    FUZZ_CHECK(text.find_first_of("eE-") == std::string::npos, text);
    const std::int64_t nanos = duration.count();
    const double expected = static_cast<double>(nanos / 1'000'000'000) +
                            static_cast<double>(nanos % 1'000'000'000) / 1e9;
    FUZZ_CHECK(std::strtod(text.c_str(), nullptr) == expected, text);
    // Shortest: one digit fewer would read back as another number.
    if (const std::size_t dot = text.find('.'); dot != std::string::npos) {
        FUZZ_CHECK(text.back() != '0', text);
    }
}

void check_escape(std::string_view text) {
    const std::string escaped = runner::json_escape(text);
    for (const char c : escaped) {
        const auto byte = static_cast<unsigned char>(c);
        FUZZ_CHECK(byte >= 0x20 && byte != 0x7F, escaped);
    }
    if (fuzz::is_utf8(text)) {
        const auto decoded = fuzz::JsonReader("\"" + escaped + "\"").whole_string();
        FUZZ_CHECK(decoded.has_value(), escaped);
        FUZZ_CHECK(*decoded == text, *decoded);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = fuzz::as_text(data, size);
    Duration duration{0};
    if (const std::size_t nul = input.rfind('\0');
        nul != std::string_view::npos && input.size() - nul - 1 == 8) {
        std::uint64_t nanos = 0;
        std::memcpy(&nanos, input.data() + nul + 1, 8);
        duration = Duration(static_cast<std::int64_t>(nanos >> 1));  // never negative
        input = input.substr(0, nul);
    }
    const std::string text(input);
    check_escape(text);

    const std::string shown = runner::decode_utf8_lossy(text);
    FUZZ_CHECK(fuzz::is_utf8(shown), shown);
    if (fuzz::is_utf8(text)) FUZZ_CHECK(shown == text, shown);

    auto [output, log] = runner::testing::recording_output(false);
    runner::JsonReporter reporter(std::move(output));

    CaseDescriptor descriptor;
    descriptor.name = text;
    descriptor.ignore = true;
    descriptor.ignore_message = text;
    descriptor.source_path = text;
    descriptor.start_line = 7;
    (void)reporter.list_case(descriptor, "test");
    const fuzz::JsonObject listed = only_line(*log);
    check_keys(listed, {"type", "event", "name", "ignore", "ignore_message", "source_path",
                        "start_line", "start_col", "end_line", "end_col"});
    check_text(listed, "name", shown);
    check_text(listed, "ignore_message", shown);
    check_text(listed, "source_path", shown);

    runner::RunState state;
    (void)reporter.case_finished(descriptor, CaseOutcome::failed_with_message(text), duration,
                                 text, state);
    const fuzz::JsonObject failed = only_line(*log);
    if (text.empty()) {
        check_keys(failed, {"type", "name", "event", "exec_time", "message"});
    } else {
        check_keys(failed, {"type", "name", "event", "exec_time", "stdout", "message"});
        check_text(failed, "stdout", shown);
    }
    check_text(failed, "name", shown);
    check_text(failed, "event", "failed");
    check_text(failed, "message", shown);
    check_seconds(failed, duration);

    (void)reporter.case_finished(descriptor, CaseOutcome::ignored(), std::nullopt, "", state);
    const fuzz::JsonObject ignored = only_line(*log);
    check_keys(ignored, {"type", "name", "event", "message"});
    check_text(ignored, "message", shown);
    return 0;
}
