// Hand-built runs for reporter tests: the cases a run reports, driven
// through a Reporter in the order the run driver calls it, with the run's
// own tally kept alongside.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "runner/report/reporter.hpp"

namespace runner::testing {

inline CaseDescriptor integration_case(std::string name) {
    CaseDescriptor descriptor;
    descriptor.name = std::move(name);
    descriptor.kind = CaseKind::Integration;
    descriptor.source_path = "tests\\golden_murl.cpp";
    return descriptor;
}

inline CaseDescriptor ignored_case(std::string name, std::optional<std::string> message) {
    CaseDescriptor descriptor = integration_case(std::move(name));
    descriptor.ignore = true;
    descriptor.ignore_message = std::move(message);
    return descriptor;
}

struct ScriptedCase {
    CaseDescriptor descriptor;
    CaseOutcome outcome;
    std::optional<Duration> exec_time;
    CapturedOutput output;
    bool timed_out = false;  // a long-running warning comes before the result
};

struct RunScript {
    std::vector<ScriptedCase> cases;
    std::size_t filtered_out = 0;
    std::optional<std::uint64_t> shuffle_seed;
    bool display_output = false;
    Duration elapsed = std::chrono::milliseconds(840);
};

// Drives a whole run in sequential order (started, finished, ...) and
// answers end_run's answer, or the first error of any operation.
inline Expected<bool> drive_run(Reporter& reporter, const RunScript& script) {
    RunState state;
    state.total = script.cases.size();
    state.filtered_out = script.filtered_out;
    state.display_output = script.display_output;
    RUNNER_TRY(reporter.begin_run(script.cases.size(), script.shuffle_seed));
    for (const ScriptedCase& scripted : script.cases) {
        RUNNER_TRY(reporter.case_started(scripted.descriptor));
        if (scripted.timed_out) RUNNER_TRY(reporter.case_timed_out(scripted.descriptor));
        RUNNER_TRY(reporter.case_finished(scripted.descriptor, scripted.outcome, scripted.exec_time,
                                          scripted.output, state));
        record_outcome(state, {0, scripted.descriptor, scripted.outcome, scripted.exec_time,
                               scripted.output});
    }
    state.exec_time = script.elapsed;
    return reporter.end_run(state);
}

}  // namespace runner::testing
