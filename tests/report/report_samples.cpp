// Writes a JSON or JUnit report of a made-up run whose names, messages and
// outputs are the texts given on the command line (in hexadecimal, so any
// byte can be passed), for checks by the programs that read such reports.
//
//   report_samples json|json-list|junit HEX...
//
// Exits with 101 and "error: io error when listing tests: ..." on standard
// error when the report cannot be written, as the runner does.
#include <chrono>
#include <string>
#include <vector>

#include "runner/platform/stdio.hpp"
#include "runner/report/format_reporters.hpp"
#include "runner/report/reporter.hpp"
#include "runner/report/testing/run_script.hpp"

namespace {

using namespace std::chrono_literals;
using runner::CaseDescriptor;
using runner::CaseKind;
using runner::CaseOutcome;

std::string from_hex(const std::string& hex) {
    std::string bytes;
    for (std::size_t at = 0; at + 1 < hex.size(); at += 2) {
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(at, 2), nullptr, 16)));
    }
    return bytes;
}

// Every text appears as a case name, a unit-case name, a failure message,
// an ignore message and captured output of passing and failing cases.
runner::testing::RunScript script_for(const std::vector<std::string>& texts) {
    runner::testing::RunScript script;
    script.display_output = true;
    script.shuffle_seed = 18446744073709551615u;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::string& text = texts[i];
        const std::string number = std::to_string(i);

        CaseDescriptor failed = runner::testing::integration_case(text);
        failed.source_path = text;
        script.cases.push_back({failed, CaseOutcome::failed(), 1500us, text, false});

        CaseDescriptor unit = runner::testing::integration_case("module_" + number + "::" + text);
        unit.kind = CaseKind::Unit;
        script.cases.push_back({unit, CaseOutcome::failed_with_message(text), 250ms, text, true});

        script.cases.push_back({runner::testing::integration_case("passed_" + number),
                                CaseOutcome::ok(), 1s, text, false});
        script.cases.push_back({runner::testing::integration_case("slow_" + number),
                                CaseOutcome::time_limit_exceeded(), 2s, text, false});
        script.cases.push_back({runner::testing::ignored_case("ignored_" + number, text),
                                CaseOutcome::ignored(), std::nullopt, "", false});
    }
    return script;
}

runner::Status write_report(const std::string& format, const std::vector<std::string>& texts) {
    const runner::testing::RunScript script = script_for(texts);
    runner::RunOptions options;
    options.format = format == "junit" ? runner::ReportFormat::Junit : runner::ReportFormat::Json;
    options.show_output = true;
    if (format == "json-list") {
        auto reporter = runner::make_listing_reporter(options, runner::make_stdout_output());
        runner::DiscoveryCounts counts;
        RUNNER_TRY(reporter->begin_listing());
        for (const auto& scripted : script.cases) {
            ++counts.tests;
            if (scripted.descriptor.ignore) ++counts.ignored;
            RUNNER_TRY(reporter->list_case(scripted.descriptor, "test"));
        }
        return reporter->end_listing(counts);
    }
    auto reporter = runner::make_run_reporter(options, 1, runner::make_stdout_output());
    return runner::testing::drive_run(*reporter, script).status();
}

}  // namespace

int main(int argc, char** argv) {
    runner::ignore_broken_pipe_signal();
    if (argc < 2) {
        (void)runner::write_stderr("usage: report_samples json|json-list|junit HEX...\n");
        return 2;
    }
    std::vector<std::string> texts;
    for (int i = 2; i < argc; ++i) texts.push_back(from_hex(argv[i]));
    const runner::Status status = write_report(argv[1], texts);
    if (!status.ok()) {
        (void)runner::write_stderr("error: io error when listing tests: " +
                                   status.error().description() + "\n");
        return 101;
    }
    return 0;
}
