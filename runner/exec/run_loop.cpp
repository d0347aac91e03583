#include "runner/exec/run_loop.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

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

// Whether a case's outcome ends the run: a failure under fail-fast.
bool ends_run(const RunOptions& options, const CaseOutcome& outcome) {
    return options.fail_fast && outcome.is_failure();
}

// A worker that failed after it had sent a passing result fails its case.
void fail_late(CompletedCase& completed) {
    if (completed.outcome == CaseOutcome::ok())
        completed.outcome = CaseOutcome::failed_with_message("panicked after reporting success");
}

// Concurrent mode. The loop's steps for a result (its warnings, its
// CaseFinished, the fill of the freed slot) are taken under one lock by the
// worker that handed the result in, which then runs the next case itself.
// Handing each case to a worker and its result back to a loop thread cost
// two wake-ups per case, and on a machine busy with the cases' children
// each woken thread waited its turn for a processor. The events and their
// order are the loop's own: results are taken in the order they are handed
// in, each followed by the fill; the main thread keeps the warnings.
//
// The shared state outlives the run: workers still running when it ended
// early hold it, and they touch nothing of the run again once it ended.
class ConcurrentRun : public std::enable_shared_from_this<ConcurrentRun> {
public:
    struct Input {
        const RunOptions& options;
        RunState& state;
        Reporter& reporter;
        const RunLoopSettings& settings;
        std::function<bool(const QueuedCase&)> runs;
    };

    struct End {
        Status status;
        std::optional<FatalMessage> refused;
    };

    ConcurrentRun(const Input& input, std::deque<QueuedCase> remaining)
        : options_(input.options),
          state_(input.state),
          reporter_(input.reporter),
          settings_(input.settings),
          runs_(input.runs),
          capture_(!input.options.no_capture),
          limits_(input.options.time_limits),
          after_sent_(input.settings.after_result_sent),
          remaining_(std::move(remaining)) {}

    // Runs on the main thread until the run is over or ended early.
    End run() {
        std::unique_lock lock(mutex_);
        advance(nullptr);
        while (!over()) {
            if (warnings_.empty())
                main_wake_.wait(lock);
            else
                main_wake_.wait_until(lock, warnings_.front().deadline);
            warn_due();
        }
        std::vector<Thread> threads = std::move(threads_);
        const bool early = ended_;
        End end{std::move(status_), std::move(refused_)};
        lock.unlock();
        // Cases still running after an early end are not waited for.
        for (Thread& thread : threads) {
            if (early)
                thread.detach();
            else
                thread.join();
        }
        return end;
    }

private:
    // A started case on its way to a worker. It carries its own copy of
    // the descriptor: a worker left running after an early end may outlive
    // the plan.
    struct Job {
        std::size_t id;
        CaseDescriptor descriptor;
    };

    struct Worker {
        std::condition_variable wake;
        std::optional<Job> job;
        // The case's name, for as long as the thread carries it.
        std::string name;
    };

    bool over() const { return ended_ || (remaining_.empty() && pending_ == 0); }

    Status emit(const RunEvent& event) { return handle_event(state_, reporter_, event); }

    // Ends the run early: nothing more is emitted, no case starts.
    void end() {
        ended_ = true;
        wake_all();
    }

    void wake_all() {
        main_wake_.notify_one();
        for (Worker* idle : idle_) idle->wake.notify_one();
        idle_.clear();
    }

    bool emitted(Status status) {
        if (status) return true;
        status_ = std::move(status);
        end();
        return false;
    }

    // The fill, then every result handed in, each followed by a fill.
    // `caller` is the worker that runs this, free to take a case itself.
    void advance(Worker* caller) {
        fill(caller);
        while (!ended_ && !results_.empty()) {
            // A result that came after its case's deadline gets its warning
            // first.
            warn_due();
            if (ended_) return;
            CompletedCase completed = std::move(results_.front());
            results_.pop_front();
            running_.erase(completed.id);
            --pending_;
            const bool stop = ends_run(options_, completed.outcome);
            if (!emitted(emit(CaseFinished{std::move(completed)}))) return;
            if (stop) {
                end();
                return;
            }
            fill(caller);
        }
        if (over()) wake_all();
    }

    void fill(Worker* caller) {
        while (!ended_ && pending_ < settings_.threads && !remaining_.empty()) {
            const QueuedCase queued = remaining_.front();
            remaining_.pop_front();
            const std::size_t id = queued.planned->id;
            const CaseDescriptor& descriptor = queued.planned->descriptor;
            const Clock::time_point deadline = Clock::now() + settings_.warning_period;
            if (!emitted(emit(CaseStarted{descriptor}))) return;
            ++pending_;
            // The main thread waits with no deadline while none is queued.
            const bool first_deadline = warnings_.empty();
            warnings_.push_back({id, &descriptor, deadline});
            if (first_deadline) main_wake_.notify_one();
            if (!runs_(queued)) {
                results_.push_back(ignored_record(id, descriptor));
                continue;
            }
            running_.insert(id);
            hand_over(queued, caller);
        }
    }

    // To the caller when it has no case yet, else to an idle worker, else
    // to a new one; queued for the next free worker when the system
    // refuses a thread and one is left to take it.
    void hand_over(const QueuedCase& queued, Worker* caller) {
        Job job{queued.planned->id, queued.planned->descriptor};
        if (caller != nullptr && !caller->job) {
            caller->job = std::move(job);
            return;
        }
        if (!idle_.empty()) {
            Worker* idle = idle_.back();
            idle_.pop_back();
            idle->job = std::move(job);
            idle->wake.notify_one();
            return;
        }
        if (threads_.size() < settings_.threads) {
            auto worker = std::make_shared<Worker>();
            worker->job = job;
            auto started = Thread::start([self = shared_from_this(), worker] { self->serve(*worker); },
                                         {std::nullopt, worker_stack_size()});
            if (Thread* thread = std::get_if<Thread>(&started)) {
                threads_.push_back(std::move(*thread));
                return;
            }
            const ThreadStartError& error = std::get<ThreadStartError>(started);
            if (threads_.empty()) {
                if (!error.would_block) {
                    refused_ = FatalMessage{"failed to spawn thread to run test: " + error.message};
                    end();
                    return;
                }
                // The system is short of threads for now, and no worker is
                // there to take the case: it runs right here.
                results_.push_back(run_job(job, nullptr));
                return;
            }
        }
        unassigned_.push_back(std::move(job));
    }

    // The case, then what a test asked to run after it, without the lock.
    // Touches only what the run copied: the options may be gone when a
    // worker left running after an early end gets here.
    CompletedCase run_job(const Job& job, Worker* worker) {
        if (worker != nullptr) {
            worker->name = job.descriptor.name;
            set_current_thread_name(worker->name);
            set_system_thread_name(worker->name);
        }
        CompletedCase completed = run_case(job.id, job.descriptor, job.descriptor.function, capture_, limits_);
        if (after_sent_) {
            try {
                after_sent_();
            } catch (const CaseFailure&) {
                fail_late(completed);
            }
        }
        return completed;
    }

    void serve(Worker& self) {
        // The first case was given before the thread started, and nobody
        // looks at a worker again before it waits idle: it starts at once,
        // without waiting for the lock its starter may still hold.
        std::optional<Job> job = std::move(self.job);
        self.job.reset();
        std::unique_lock lock(mutex_, std::defer_lock);
        for (;;) {
            if (job) {
                CompletedCase completed = run_job(*job, &self);
                job.reset();
                lock.lock();
                if (ended_) return;
                results_.push_back(std::move(completed));
                advance(&self);
            } else {
                lock.lock();
            }
            if (!self.job && !unassigned_.empty()) {
                self.job = std::move(unassigned_.front());
                unassigned_.pop_front();
            }
            if (!self.job) {
                if (over()) return;
                idle_.push_back(&self);
                self.wake.wait(lock, [&] { return self.job || over(); });
                if (!self.job) {
                    std::erase(idle_, &self);
                    return;
                }
            }
            job = std::move(self.job);
            self.job.reset();
            lock.unlock();
        }
    }

    // Warnings whose deadline has come, in start order; only for cases
    // still running.
    void warn_due() {
        if (warnings_.empty()) return;
        const Clock::time_point now = Clock::now();
        while (!ended_ && !warnings_.empty() && warnings_.front().deadline <= now) {
            const PendingWarning warning = warnings_.front();
            warnings_.pop_front();
            if (running_.contains(warning.id)) (void)emitted(emit(CaseTimedOut{*warning.descriptor}));
        }
    }

    const RunOptions& options_;
    RunState& state_;
    Reporter& reporter_;
    const RunLoopSettings& settings_;
    const std::function<bool(const QueuedCase&)> runs_;
    const bool capture_;
    const std::optional<TimeLimits> limits_;
    const std::function<void()> after_sent_;

    std::mutex mutex_;
    std::condition_variable main_wake_;
    std::deque<QueuedCase> remaining_;
    // Results handed in and not yet taken.
    std::deque<CompletedCase> results_;
    // Started cases that wait for a free worker (after a refused thread).
    std::deque<Job> unassigned_;
    std::unordered_set<std::size_t> running_;
    std::deque<PendingWarning> warnings_;
    std::size_t pending_ = 0;
    std::vector<Thread> threads_;
    std::vector<Worker*> idle_;
    bool ended_ = false;
    Status status_;
    std::optional<FatalMessage> refused_;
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

    // One thread runs the cases one after another and passes on their
    // events itself: handing each case to a worker and its result back woke
    // two threads per case, which cost more than a small case's own work.
    // That thread is the main thread where its stack holds what a worker's
    // would: a thread started and joined for the run costs more than a
    // small case too. Else it is one worker, and where the system refuses
    // that worker, the loop runs right here all the same.
    Status run_sequential(std::deque<QueuedCase>& remaining) {
        const bool any_runs = std::any_of(remaining.begin(), remaining.end(),
                                          [&](const QueuedCase& queued) { return runs(queued); });
        if (!any_runs) return run_in_order(remaining);
        if (main_stack_suffices()) {
            // Each case names the thread while it runs; the run's own
            // messages after it come from "main" again.
            struct MainAgain {
                ~MainAgain() { set_current_thread_name("main"); }
            } main_again;
            cases_on_main_ = true;
            return run_in_order(remaining);
        }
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
            const bool stop = ends_run(options_, completed.outcome);
            RUNNER_TRY(emit(CaseFinished{std::move(completed)}));
            if (stop) break;
        }
        return {};
    }

    Status run_concurrent(std::deque<QueuedCase>& remaining) {
        auto run = std::make_shared<ConcurrentRun>(
            ConcurrentRun::Input{options_, state_, reporter_, settings_,
                                 [this](const QueuedCase& queued) { return runs(queued); }},
            std::move(remaining));
        ConcurrentRun::End end = run->run();
        refused_ = std::move(end.refused);
        return end.status;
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

        if (on_loop_worker_ || cases_on_main_) {
            // The descriptor lives in the plan, as long as the loop.
            set_current_thread_name(descriptor.name);
            // The main thread's name where the system keeps it is the
            // process's own, which ps and pkill go by: it stays.
            if (on_loop_worker_) set_system_thread_name(descriptor.name);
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
        if (running.failed_after_sending && running.failed_after_sending->load()) fail_late(completed);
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
    // Set when the main thread runs the cases of a sequential run itself.
    bool cases_on_main_ = false;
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

namespace {

struct WorkerStack {
    std::size_t size;
    // Whether TEST_MIN_STACK named the size.
    bool requested;
};

const WorkerStack& worker_stack() {
    static const WorkerStack stack = [] {
        std::optional<std::uint64_t> requested;
        if (const std::optional<std::string> value = ProcessEnvironment{}.get("TEST_MIN_STACK")) {
            const auto number = parse_number(*value);
            if (const auto* bytes = std::get_if<std::uint64_t>(&number)) requested = *bytes;
        }
        return WorkerStack{stack_size_for(requested), requested.has_value()};
    }();
    return stack;
}

// What the main thread's stack holds beyond a worker's before it may run
// the cases: the frames of the entry, the driver and the loop below them.
constexpr std::size_t main_stack_reserve = 1024 * 1024;

}  // namespace

std::size_t worker_stack_size() { return worker_stack().size; }

bool main_stack_suffices() {
    // A size TEST_MIN_STACK asks for is a worker's to have, exactly.
    const WorkerStack& stack = worker_stack();
    if (stack.requested) return false;
    const std::optional<std::size_t> limit = main_thread_stack_limit();
    return limit && *limit >= stack.size + main_stack_reserve;
}

}  // namespace runner
