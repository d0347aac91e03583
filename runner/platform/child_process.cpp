// What every platform's process start shares: the registry of running
// groups that stop_running_processes walks, the bytes kept of each stream
// under the per-stream cap and the run-wide budget, and the wait of a start
// with its time limit and grace period around the platform's own calls.
#include "runner/platform/child_process.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <utility>

namespace runner {

namespace process_detail {

// A slot of the registry. Slots are only ever added, never freed, so that
// stop_running_processes can walk them at any moment without a lock.
struct GroupRegistration::Slot {
    std::atomic<GroupId> group{0};
    Slot* next = nullptr;  // fixed before the slot is published
    // The slot's place in the copy of the registry that outlives the
    // process (note_group), fixed before the slot is published.
    std::size_t index = 0;
};

namespace {

constexpr GroupId free_slot = 0;
// Claimed by a start whose group does not exist yet.
constexpr GroupId starting = ~GroupId{0};

static_assert(std::atomic<GroupId>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the registry is read from signal handlers");

// The registry of running groups: the process-wide list of slots, and
// whether the run has begun to stop. Every access is sequentially
// consistent: a start publishes its slot and then looks at `stopping`,
// while the stopping thread sets `stopping` and then looks at the slots, so
// at least one of the two sees the other.
struct Registry {
    std::atomic<GroupRegistration::Slot*> slots{nullptr};
    std::atomic<bool> stopping{false};
};
Registry registry;

IoError start_refused() {
    return IoError("Interrupted: the run is stopping, so no process is started");
}

}  // namespace

Expected<GroupRegistration> GroupRegistration::claim() {
    if (registry.stopping.load()) return start_refused();
    Slot* claimed = nullptr;
    for (Slot* slot = registry.slots.load(); slot != nullptr && claimed == nullptr;
         slot = slot->next) {
        GroupId expected = free_slot;
        if (slot->group.compare_exchange_strong(expected, starting)) claimed = slot;
    }
    if (claimed == nullptr) {
        // Never freed: see Slot.
        claimed = std::make_unique<Slot>().release();
        claimed->group.store(starting);
        claimed->next = registry.slots.load();
        do {
            claimed->index = claimed->next == nullptr ? 0 : claimed->next->index + 1;
        } while (!registry.slots.compare_exchange_weak(claimed->next, claimed));
    }
    GroupRegistration registration(claimed);
    if (registry.stopping.load()) return start_refused();
    return registration;
}

GroupRegistration::GroupRegistration(GroupRegistration&& other) noexcept
    : slot_(std::exchange(other.slot_, nullptr)) {}

GroupRegistration::~GroupRegistration() { (void)withdraw(); }

bool GroupRegistration::publish(GroupId group) noexcept {
    slot_->group.store(group);
    note_group(slot_->index, group);
    return !registry.stopping.load();
}

bool GroupRegistration::withdraw() noexcept {
    if (slot_ == nullptr) return true;
    Slot* slot = std::exchange(slot_, nullptr);
    note_group(slot->index, free_slot);
    slot->group.store(free_slot);
    return !registry.stopping.load();
}

bool GroupRegistration::alone() const noexcept {
    for (Slot* slot = registry.slots.load(); slot != nullptr; slot = slot->next) {
        if (slot != slot_ && slot->group.load() != free_slot) return false;
    }
    return true;
}

std::size_t GroupRegistration::index() const noexcept { return slot_->index; }

bool GroupRegistration::published(GroupId group) noexcept {
    for (Slot* slot = registry.slots.load(); slot != nullptr; slot = slot->next) {
        if (slot->group.load() == group) return true;
    }
    return false;
}

bool GroupRegistration::may_be_running(GroupId group) noexcept {
    for (Slot* slot = registry.slots.load(); slot != nullptr; slot = slot->next) {
        const GroupId held = slot->group.load();
        if (held == group || held == starting) return true;
    }
    return false;
}

bool run_is_stopping() noexcept { return registry.stopping.load(); }

namespace {

// The bytes all running starts keep together, and how many they may keep.
// The budget is read on every append, so a test may lower it.
std::atomic<std::size_t> output_in_use{0};

std::size_t default_output_budget() {
    const std::size_t cap = std::size_t{2} << 30;
    const std::size_t memory = physical_memory();
    return memory == 0 ? cap : std::min(cap, memory / 2);
}

std::atomic<std::size_t>& output_budget() {
    static std::atomic<std::size_t> budget{default_output_budget()};
    return budget;
}

}  // namespace

std::size_t set_output_budget(std::size_t bytes) noexcept { return output_budget().exchange(bytes); }

}  // namespace process_detail

void OutputCharge::give_back() noexcept {
    process_detail::output_in_use.fetch_sub(std::exchange(bytes_, 0));
}

namespace process_detail {

StreamSink::~StreamSink() { output_in_use.fetch_sub(counted_); }

void StreamSink::keep(const char* data, std::size_t size) {
    while (size > 0) {
        std::string* into = &bytes_;
        if (bytes_.size() >= piece) {
            if (pieces_.empty() || pieces_.back().size() >= piece) {
                pieces_.emplace_back().reserve(piece);
            }
            into = &pieces_.back();
        }
        const std::size_t taken = std::min(size, piece - into->size());
        into->append(data, taken);
        data += taken;
        size -= taken;
        size_ += taken;
    }
}

std::string StreamSink::take() {
    if (pieces_.empty()) return std::move(bytes_);
    std::string whole;
    whole.reserve(size_);
    whole += bytes_;
    std::string().swap(bytes_);
    for (std::string& part : pieces_) {
        whole += part;
        std::string().swap(part);
    }
    pieces_.clear();
    size_ = 0;
    return whole;
}

bool StreamSink::append(const char* data, std::size_t size) {
    if (overflowed()) return false;
    if (size > limit_ - size_) {
        give_up(Overflow::OverLimit);
        return false;
    }
    // Counted before it is kept, so that starts appending at the same time
    // never pass the budget together.
    const std::size_t budget = output_budget().load();
    std::size_t in_use = output_in_use.load();
    do {
        if (size > budget || in_use > budget - size) {
            give_up(Overflow::OverBudget);
            return false;
        }
    } while (!output_in_use.compare_exchange_weak(in_use, in_use + size));
    counted_ += size;
    try {
        keep(data, size);
        return true;
    } catch (const std::bad_alloc&) {
        give_up(Overflow::OutOfMemory);
        return false;
    }
}

void StreamSink::give_up(Overflow why) {
    overflow_ = why;
    // Given back before the memory is freed: freeing a flood's pieces takes
    // a while, and starts that reach the budget meanwhile would fail too,
    // one after the other, though the first failure made room for them.
    output_in_use.fetch_sub(std::exchange(counted_, 0));
    std::string().swap(bytes_);
    std::vector<std::string>().swap(pieces_);
    size_ = 0;
}

void StreamSink::fail_read() {
    bytes_.clear();
    pieces_.clear();
    size_ = 0;
}

IoError StreamSink::overflow_error(Stream stream) const {
    const std::string name = stream == Stream::Output ? "standard output" : "standard error";
    std::string reason;
    switch (overflow_) {
        case Overflow::OutOfMemory:
            reason = "out of memory";
            break;
        case Overflow::OverBudget:
            reason = "the run-wide budget of " + std::to_string(output_budget().load()) +
                     " bytes for all captured output is reached";
            break;
        case Overflow::OverLimit:
        case Overflow::None:
            reason = "it is larger than " + std::to_string(limit_) + " bytes";
            break;
    }
    return IoError("could not keep the " + name + " of the process: " + reason);
}

std::optional<SteadyTime> later(SteadyTime from, std::chrono::nanoseconds span) {
    if (span >= SteadyTime::max() - from) return std::nullopt;
    return from + std::chrono::duration_cast<SteadyTime::duration>(span);
}

StartIo::StartIo(const ProcessCommand& command)
    : input_(command.standard_input),
      sinks_{StreamSink(command.output_limit), StreamSink(command.output_limit)},
      buffers_(std::make_unique_for_overwrite<char[]>(2 * chunk)) {}

std::size_t StartIo::input_size() const { return std::min(input_.size() - written_, chunk); }

bool StartIo::wrote(std::size_t size) {
    written_ += size;
    return written_ == input_.size();
}

bool StartIo::keep(Stream stream, std::size_t size) {
    return sinks_[index(stream)].append(buffer(stream), size);
}

std::optional<IoError> StartIo::overflow_error() const {
    for (const Stream stream : {Stream::Output, Stream::Error}) {
        if (sinks_[index(stream)].overflowed()) return sinks_[index(stream)].overflow_error(stream);
    }
    return std::nullopt;
}

Expected<ProcessResult> run_child(const ProcessCommand& command) {
    using std::chrono::steady_clock;
    const SteadyTime never = SteadyTime::max();
    const SteadyTime deadline =
        command.time_limit ? later(steady_clock::now(), *command.time_limit).value_or(never) : never;

    auto started = start_child(command);
    if (!started) return started.error();
    PlatformChild& child = **started;

    StartIo io(command);
    bool timed_out = false;
    SteadyTime grace_end = never;
    std::optional<IoError> failure;
    for (;;) {
        const ChildState before = child_state(child);
        if (before.exited && !before.reading) break;
        // Until the exit, the time limit bounds the wait; after it, the
        // grace period, or the time limit if that comes first, which then
        // stops the start like a child that never ended.
        const bool limit_first = !timed_out && deadline != never && (!before.exited || deadline < grace_end);
        SteadyTime until = before.exited && !limit_first ? grace_end : deadline;
        if (timed_out && !before.exited) until = never;  // killed: its end comes soon

        if (Status waited = wait_for_child(child, io, until); !waited) {
            failure = waited.error();
            break;
        }
        const bool exited = child_state(child).exited;
        if (exited && !before.exited) grace_end = later(steady_clock::now(), command.grace_period).value_or(never);

        // Checked after every wake-up: a flood keeps the wait from ever
        // timing out.
        if (until != never && steady_clock::now() >= until) {
            if (!exited) {
                timed_out = true;
                stop_child(child);
                continue;
            }
            if (limit_first) {
                timed_out = true;
                stop_child(child);
            }
            break;
        }
    }

    // Whatever is still open is held by something the child left behind:
    // what is waiting in it already is taken, but not an endless flood.
    drain_child(child, io);

    if (failure) return *failure;
    if (auto overflow = io.overflow_error()) return *overflow;
    ProcessResult result;
    result.standard_output = io.take(Stream::Output);
    result.standard_error = io.take(Stream::Error);
    result.output_charge = io.hand_over_charge();
    result.timed_out = timed_out;
    if (!timed_out) result.exit_code = child_state(child).exit_code;
    result.stopped = run_is_stopping() && stopped_by_run(child, result.exit_code);
    // Nothing of a start outlives it: what it left running is stopped now,
    // before its case goes on (and removes the home it may write into).
    // After a time limit that is what the limit's kill missed, and the
    // start says it was stopped already.
    if (!result.stopped && !run_is_stopping()) {
        const std::size_t left = stop_leftovers(child, command);
        if (!timed_out) result.left_running = left;
    }
    // Where the run's kill leaves a code of its own (Windows), it is not the
    // tool's: a stopped start has none, as one a signal ended.
    if (result.stopped) result.exit_code.reset();
    return result;
}

void stop_registered_groups() noexcept {
    registry.stopping.store(true);
    // The trees are found and killed before the groups: a killed leader
    // hands what it started on, and that is then no longer found by descent.
    GroupId roots[1024];
    std::size_t count = 0;
    for (GroupRegistration::Slot* slot = registry.slots.load(); slot != nullptr;
         slot = slot->next) {
        GroupId group = slot->group.load();
        // A start between its claim and its publication will kill its group
        // itself, as it sees the run stopping; but the process may end
        // before it gets there, so its publication is awaited (briefly: a
        // start takes moments, and one interrupted on this very thread
        // never publishes).
        for (int waited = 0; group == starting && waited < 2000; ++waited) {
            pause_a_moment();
            group = slot->group.load();
        }
        if (group != free_slot && group != starting && count < std::size(roots)) roots[count++] = group;
    }
    kill_trees(roots, count);
    // Every group, also those beyond what the list holds.
    for (GroupRegistration::Slot* slot = registry.slots.load(); slot != nullptr;
         slot = slot->next) {
        const GroupId group = slot->group.load();
        if (group != free_slot && group != starting) kill_group(group);
    }
}

}  // namespace process_detail

}  // namespace runner
