#include "runner/exec/run_loop.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <deque>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "runner/exec/case_workers.hpp"
#include "runner/exec/failure.hpp"
#include "runner/exec/result_channel.hpp"
#include "runner/exec/run_case.hpp"
#include "runner/option_parser.hpp"
#include "runner/platform/system.hpp"
#include "runner/platform/thread.hpp"
#include "runner/text/number.hpp"

namespace runner {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t default_stack_size = 2 * 1024 * 1024;

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// One entry of the remaining queue.
struct QueuedCase {
    const PlannedCase* planned;
    bool benchmark;
};

// A started case that has not finished.
struct RunningCase {
    // Set when the worker raised a failure after it had sent its result.
    std::shared_ptr<std::atomic<bool>> failed_after_sending;
    // Ready when the worker is done with the case, its result sent and what
    // runs after it run; only where something does run after it (tests).
    std::future<void> done;
};

struct PendingWarning {
    std::size_t id;
    const CaseDescriptor* descriptor;
    Clock::time_point deadline;
};

class RunLoop {
public:
    RunLoop(const RunOptions& options, const RunPlan& plan, RunState& state, Reporter& reporter,
            const RunLoopSettings& settings)
        : options_(options), plan_(plan), state_(state), reporter_(reporter), settings_(settings) {}

    // Cases still running when the loop ends early (fail-fast, or an error
    // of the report) are not waited for: they end with the process. The
    // channel outlives the loop, so they can still send.
    ~RunLoop() {
        if (workers_ && !running_.empty()) workers_->leave_running();
    }
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    // Answers the first error of the report or the log file. A worker the
    // system refused for another reason than a shortage ends the run too,
    // with refused() set.
    Status run() {
        RUNNER_TRY(emit(FilteredOut{plan_.filtered_out}));
        RUNNER_TRY(emit(RunStart{plan_.cases.size() + plan_.benchmarks.size(), plan_.shuffle_seed}));
        std::deque<QueuedCase> remaining;
        for (const PlannedCase& planned : plan_.cases) remaining.push_back({&planned, false});
        for (const PlannedCase& planned : plan_.benchmarks) remaining.push_back({&planned, true});
        return settings_.threads <= 1 ? run_sequential(remaining) : run_concurrent(remaining);
    }

    // The refused worker that stops the program, if there was one.
    const std::optional<FatalMessage>& refused() const { return refused_; }

private:
    Status emit(const RunEvent& event) { return handle_event(state_, reporter_, event); }

    // Whether the case runs, rather than being reported ignored.
    bool runs(const QueuedCase& queued) const {
        return (options_.run_cases || queued.benchmark) && !queued.planned->descriptor.ignore;
    }

    bool ends_run(const CaseOutcome& outcome) const {
        return options_.fail_fast && outcome.is_failure();
    }

    // One worker runs the cases one after another and passes on their
    // events itself: handing each case to a worker and its result back woke
    // two threads per case, which cost more than a small case's own work.
    // Where the system refuses that worker, the loop runs right here.
    Status run_sequential(std::deque<QueuedCase>& remaining) {
        const bool any_runs = std::any_of(remaining.begin(), remaining.end(),
                                          [&](const QueuedCase& queued) { return runs(queued); });
        if (!any_runs) return run_in_order(remaining);
        Status status;
        std::exception_ptr escaped;
        auto started = Thread::start(
            [&] {
                try {
                    on_loop_worker_ = true;
                    status = run_in_order(remaining);
                } catch (...) {
                    escaped = std::current_exception();
                }
            },
            {std::nullopt, worker_stack_size()});
        if (Thread* worker = std::get_if<Thread>(&started)) {
            worker->join();
            if (escaped) std::rethrow_exception(escaped);
            return status;
        }
        // Refused: here, each case asks for a worker of its own again, and
        // is refused as it would have been, at its turn in the report.
        return run_in_order(remaining);
    }

    Status run_in_order(std::deque<QueuedCase>& remaining) {
        for (const QueuedCase& queued : remaining) {
            RUNNER_TRY(emit(CaseStarted{queued.planned->descriptor}));
            if (!start_case(queued)) return {};
            CompletedCase completed = join_case(channel_->receive());
            const bool stop = ends_run(completed.outcome);
            RUNNER_TRY(emit(CaseFinished{std::move(completed)}));
            if (stop) break;
        }
        return {};
    }

    Status run_concurrent(std::deque<QueuedCase>& remaining) {
        std::size_t pending = 0;
        std::deque<PendingWarning> warnings;
        while (!remaining.empty() || pending > 0) {
            while (pending < settings_.threads && !remaining.empty()) {
                const QueuedCase queued = remaining.front();
                remaining.pop_front();
                const CaseDescriptor& descriptor = queued.planned->descriptor;
                const Clock::time_point deadline = Clock::now() + settings_.warning_period;
                RUNNER_TRY(emit(CaseStarted{descriptor}));
                if (!start_case(queued)) return {};
                warnings.push_back({queued.planned->id, &descriptor, deadline});
                ++pending;
            }

            std::optional<CompletedCase> received;
            while (!received) {
                received = warnings.empty()
                               ? std::optional<CompletedCase>(channel_->receive())
                               : channel_->receive_until(warnings.front().deadline);
                const Clock::time_point now = Clock::now();
                while (!warnings.empty() && warnings.front().deadline <= now) {
                    const PendingWarning warning = warnings.front();
                    warnings.pop_front();
                    if (running_.contains(warning.id))
                        RUNNER_TRY(emit(CaseTimedOut{*warning.descriptor}));
                }
            }

            CompletedCase completed = join_case(std::move(*received));
            --pending;
            const bool stop = ends_run(completed.outcome);
            RUNNER_TRY(emit(CaseFinished{std::move(completed)}));
            if (stop) break;
        }
        return {};
    }

    // Answers false when the system refused the worker thread outright.
    bool start_case(const QueuedCase& queued) {
        const std::size_t id = queued.planned->id;
        const CaseDescriptor& descriptor = queued.planned->descriptor;
        RunningCase& running = running_[id];
        if (!runs(queued)) {
            channel_->send(ignored_record(id, descriptor));
            return true;
        }

        running.failed_after_sending = std::make_shared<std::atomic<bool>>(false);
        std::shared_ptr<std::promise<void>> done;
        if (settings_.after_result_sent) {
            done = std::make_shared<std::promise<void>>();
            running.done = done->get_future();
        }
        std::function<void()> work = [channel = channel_, id, descriptor,
                                      capture = !options_.no_capture,
                                      limits = options_.time_limits,
                                      after_sent = settings_.after_result_sent,
                                      failed = running.failed_after_sending, done] {
            channel->send(run_case(id, descriptor, descriptor.function, capture, limits));
            if (!after_sent) return;
            try {
                after_sent();
            } catch (const CaseFailure&) {
                failed->store(true);
            }
            done->set_value();
        };

        if (on_loop_worker_) {
            // The descriptor lives in the plan, as long as the loop.
            set_current_thread_name(descriptor.name);
            set_system_thread_name(descriptor.name);
            work();
            return true;
        }
        if (!workers_) workers_.emplace(settings_.threads, worker_stack_size());
        const std::optional<ThreadStartError> error = workers_->run(descriptor.name, work);
        if (!error) return true;
        if (!error->would_block) {
            refused_ = FatalMessage{"failed to spawn thread to run test: " + error->message};
            return false;
        }
        // The system is short of threads for now: run the case right here.
        work();
        return true;
    }

    CompletedCase join_case(CompletedCase completed) {
        auto found = running_.find(completed.id);
        if (found == running_.end()) return completed;
        RunningCase running = std::move(found->second);
        running_.erase(found);
        if (running.done.valid()) running.done.wait();
        if (running.failed_after_sending && running.failed_after_sending->load() &&
            completed.outcome == CaseOutcome::ok())
            completed.outcome = CaseOutcome::failed_with_message("panicked after reporting success");
        return completed;
    }

    const RunOptions& options_;
    const RunPlan& plan_;
    RunState& state_;
    Reporter& reporter_;
    const RunLoopSettings& settings_;
    std::shared_ptr<ResultChannel> channel_ = std::make_shared<ResultChannel>();
    std::unordered_map<std::size_t, RunningCase> running_;
    std::optional<FatalMessage> refused_;
    // Made when the first case runs, so that TEST_MIN_STACK is read then.
    std::optional<CaseWorkers> workers_;
    // Set on the worker that runs the whole loop of a sequential run.
    bool on_loop_worker_ = false;
};

}  // namespace

Status handle_event(RunState& state, Reporter& reporter, const RunEvent& event) {
    return std::visit(
        Overloaded{
            [&](const FilteredOut& e) -> Status {
                state.filtered_out = e.count;
                return {};
            },
            [&](const RunStart& e) -> Status {
                state.total = e.count;
                interrupt_tally().total.store(e.count);
                return reporter.begin_run(e.count, e.shuffle_seed);
            },
            [&](const CaseStarted& e) -> Status { return reporter.case_started(e.descriptor); },
            [&](const CaseTimedOut& e) -> Status { return reporter.case_timed_out(e.descriptor); },
            [&](const CaseFinished& e) -> Status {
                const CompletedCase& c = e.completed;
                // Counted before it is reported: an interrupt that comes
                // once its line is out counts it too.
                if (c.outcome.kind == CaseOutcome::Kind::Ok) ++interrupt_tally().passed;
                if (c.outcome.is_failure()) ++interrupt_tally().failed;
                RUNNER_TRY(write_log_line(state, c.descriptor, c.outcome, c.exec_time));
                RUNNER_TRY(reporter.case_finished(c.descriptor, c.outcome, c.exec_time, c.output, state));
                record_outcome(state, c);
                return {};
            },
        },
        event);
}

RunResult run_plan(const RunOptions& options, const RunPlan& plan, Reporter& reporter,
                   const RunLoopSettings& settings) {
    auto state = make_run_state(options);
    if (!state) return state.error();
    const Clock::time_point start = Clock::now();
    {
        RunLoop loop(options, plan, *state, reporter, settings);
        if (Status ran = loop.run(); !ran) return Expected<bool>(ran.error());
        if (loop.refused()) return *loop.refused();
    }
    if (!options.fail_fast && state->recorded() != state->total)
        return FatalMessage{"internal error: the run recorded " +
                            std::to_string(state->recorded()) + " results for " +
                            std::to_string(state->total) + " selected tests"};
    state->exec_time = Clock::now() - start;
    return reporter.end_run(*state);
}

std::size_t stack_size_for(std::optional<std::uint64_t> requested) {
    if (!requested) return default_stack_size;
    if (*requested < least_worker_stack_size) return least_worker_stack_size;
    // A size the address space cannot hold is as good as the largest.
    return *requested > SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(*requested);
}

std::size_t worker_stack_size() {
    static const std::size_t size = [] {
        std::optional<std::uint64_t> requested;
        if (const std::optional<std::string> value = ProcessEnvironment{}.get("TEST_MIN_STACK")) {
            const auto number = parse_number(*value);
            if (const auto* bytes = std::get_if<std::uint64_t>(&number)) requested = *bytes;
        }
        return stack_size_for(requested);
    }();
    return size;
}

}  // namespace runner
