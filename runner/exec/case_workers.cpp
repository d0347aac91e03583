#include "runner/exec/case_workers.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>
#include <variant>

namespace runner {

namespace {

struct Job {
    std::string name;
    std::function<void()> work;
};

}  // namespace

// What the workers and the loop share. Workers left running at the end hold
// it too, so it outlives the CaseWorkers that made it.
struct CaseWorkers::Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> jobs;
    // Jobs handed over and not yet ended, queued or running.
    std::size_t unfinished = 0;
    bool closing = false;

    void serve() {
        // The thread's name must outlive each job: the runner's copy of it
        // is a view of this text.
        std::string name;
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [&] { return closing || !jobs.empty(); });
                if (jobs.empty()) return;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            name = std::move(job.name);
            set_current_thread_name(name);
            set_system_thread_name(name);
            job.work();
            job.work = nullptr;  // what the job held goes before the next one
            std::lock_guard lock(mutex);
            --unfinished;
        }
    }
};

CaseWorkers::CaseWorkers(std::size_t limit, std::size_t stack_size)
    : limit_(limit == 0 ? 1 : limit), stack_size_(stack_size), shared_(std::make_shared<Shared>()) {}

CaseWorkers::~CaseWorkers() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->closing = true;
        if (!wait_) {
            shared_->unfinished -= shared_->jobs.size();
            shared_->jobs.clear();
        }
    }
    shared_->wake.notify_all();
    for (Thread& worker : workers_) {
        if (wait_)
            worker.join();
        else
            worker.detach();
    }
}

std::optional<ThreadStartError> CaseWorkers::run(std::string name, std::function<void()> work) {
    bool start_one;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->jobs.push_back({std::move(name), std::move(work)});
        ++shared_->unfinished;
        start_one = workers_.size() < limit_ && workers_.size() < shared_->unfinished;
    }
    if (!start_one) {
        shared_->wake.notify_one();
        return std::nullopt;
    }
    auto started = Thread::start([shared = shared_] { shared->serve(); }, {std::nullopt, stack_size_});
    if (Thread* thread = std::get_if<Thread>(&started)) {
        workers_.push_back(std::move(*thread));
        return std::nullopt;
    }
    if (!workers_.empty()) {
        // A worker there is takes the job when it is free.
        shared_->wake.notify_one();
        return std::nullopt;
    }
    std::lock_guard lock(shared_->mutex);
    shared_->jobs.pop_back();
    --shared_->unfinished;
    return std::get<ThreadStartError>(std::move(started));
}

}  // namespace runner
