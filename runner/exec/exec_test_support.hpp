// Shared by the case-execution tests: a reporter that records every call,
// and descriptors for synthetic cases that run (with a place in the source).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "runner/case.hpp"
#include "runner/exec/events.hpp"
#include "runner/exec/outcome.hpp"
#include "runner/exec/run_state.hpp"
#include "runner/testing/cases.hpp"

namespace runner::testing {

inline CaseDescriptor make_case(std::string name, CaseResult (*function)(),
                                PanicExpectation should_panic = {}) {
    CaseDescriptor descriptor = plain(std::move(name));
    descriptor.source_path = "tests/synthetic.cpp";
    descriptor.start_line = 7;
    descriptor.start_col = 4;
    descriptor.should_panic = std::move(should_panic);
    descriptor.function.plain = function;
    return descriptor;
}

inline std::string outcome_word(const CaseOutcome& outcome) {
    switch (outcome.kind) {
        case CaseOutcome::Kind::Ok: return "ok";
        case CaseOutcome::Kind::Failed: return "failed";
        case CaseOutcome::Kind::FailedWithMessage: return "failed: " + outcome.message;
        case CaseOutcome::Kind::Ignored: return "ignored";
        case CaseOutcome::Kind::TimeLimitExceeded: return "time limit";
    }
    return "?";
}

// A door that synthetic cases wait behind until the test opens it. Waits
// give up after a while so that a broken run fails instead of hanging.
class Gate {
public:
    void open() {
        {
            std::lock_guard guard(lock_);
            open_ = true;
        }
        changed_.notify_all();
    }
    void reset() {
        std::lock_guard guard(lock_);
        open_ = false;
    }
    bool wait(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, limit, [&] { return open_; });
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool open_ = false;
};

// Records every call as a line ("started a", "finished a ok", ...), and
// lets a test act on some of them.
class RecordingReporter final : public Reporter {
public:
    std::vector<std::string> calls;
    std::vector<CompletedCase> finished;  // what case_finished was given
    std::optional<RunState> final_state;  // a copy of what end_run saw
    std::function<void(const std::string& name)> on_started;
    std::function<void(const std::string& name)> on_timed_out;
    std::function<void(const std::string& name)> on_finished;
    std::optional<std::string> fail_on;  // a call line that answers an error

    Status begin_run(std::size_t count, std::optional<std::uint64_t> seed) override {
        return record("begin " + std::to_string(count) +
                      (seed ? " seed " + std::to_string(*seed) : std::string()));
    }
    Status case_started(const CaseDescriptor& d) override {
        if (on_started) on_started(d.name);
        return record("started " + d.name);
    }
    Status case_timed_out(const CaseDescriptor& d) override {
        if (on_timed_out) on_timed_out(d.name);
        return record("timed out " + d.name);
    }
    Status case_finished(const CaseDescriptor& d, const CaseOutcome& outcome,
                         std::optional<Duration> exec_time, const CapturedOutput& output,
                         const RunState&) override {
        finished.push_back({0, d, outcome, exec_time, output});
        if (on_finished) on_finished(d.name);
        return record("finished " + d.name + " " + outcome_word(outcome));
    }
    Expected<bool> end_run(const RunState& state) override {
        calls.push_back("end");
        final_state.emplace();
        final_state->total = state.total;
        final_state->passed = state.passed;
        final_state->failed = state.failed;
        final_state->ignored = state.ignored;
        final_state->filtered_out = state.filtered_out;
        final_state->exec_time = state.exec_time;
        final_state->failures = state.failures;
        final_state->successes = state.successes;
        final_state->ignores = state.ignores;
        final_state->time_failures = state.time_failures;
        return state.failed == 0;
    }

private:
    Status record(std::string line) {
        calls.push_back(line);
        if (fail_on && *fail_on == line) return IoError("report output broke");
        return {};
    }
};

}  // namespace runner::testing
