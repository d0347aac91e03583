#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "runner/platform/child_process.hpp"
#include "runner/platform/os_error.hpp"
#include "runner/platform/process.hpp"

extern char** environ;

namespace runner {

namespace {

class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { reset(); }

    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

struct Pipe {
    FileDescriptor read;
    FileDescriptor write;
};

// Both ends close-on-exec from the start, so that no other child started
// meanwhile by another thread inherits them, and numbered above the three
// standard streams, so that placing them there in the child always makes a
// fresh, inheritable copy.
Expected<Pipe> make_pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return os_error(errno);
    FileDescriptor raw[2] = {FileDescriptor(ends[0]), FileDescriptor(ends[1])};
    for (FileDescriptor& end : raw) {
        if (end.get() > STDERR_FILENO) continue;
        const int lifted = ::fcntl(end.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        if (lifted < 0) return os_error(errno);
        end = FileDescriptor(lifted);
    }
    return Pipe{std::move(raw[0]), std::move(raw[1])};
}

class SpawnAttributes {
public:
    SpawnAttributes() = default;
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    ~SpawnAttributes() {
        if (ready_) (void)::posix_spawnattr_destroy(&attributes_);
    }
    int init() {
        const int status = ::posix_spawnattr_init(&attributes_);
        ready_ = status == 0;
        return status;
    }
    posix_spawnattr_t* get() { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
    bool ready_ = false;
};

class SpawnFileActions {
public:
    SpawnFileActions() = default;
    SpawnFileActions(const SpawnFileActions&) = delete;
    SpawnFileActions& operator=(const SpawnFileActions&) = delete;
    ~SpawnFileActions() {
        if (ready_) (void)::posix_spawn_file_actions_destroy(&actions_);
    }
    int init() {
        const int status = ::posix_spawn_file_actions_init(&actions_);
        ready_ = status == 0;
        return status;
    }
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
    bool ready_ = false;
};

// The child starts in a process group of its own, so that it can be killed
// with everything it starts, with no blocked signal and the default action
// for every signal: an ignored SIGPIPE, say, would otherwise survive the
// exec.
int set_spawn_attributes(SpawnAttributes& attributes) {
    sigset_t empty;
    sigset_t all;
    sigemptyset(&empty);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    if (int status = attributes.init(); status != 0) return status;
    if (int status = ::posix_spawnattr_setflags(attributes.get(),
                                                POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                                    POSIX_SPAWN_SETPGROUP);
        status != 0)
        return status;
    if (int status = ::posix_spawnattr_setpgroup(attributes.get(), 0); status != 0) return status;
    if (int status = ::posix_spawnattr_setsigmask(attributes.get(), &empty); status != 0)
        return status;
    return ::posix_spawnattr_setsigdefault(attributes.get(), &all);
}

std::vector<std::string> child_environment(const ProcessCommand& command) {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& [added, value] : command.environment) replaced = replaced || added == name;
        if (!replaced) entries.emplace_back(text);
    }
    for (const auto& [name, value] : command.environment) entries.push_back(name + "=" + value);
    return entries;
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Bytes still handed out per stream once reading is stopped: what was
// already waiting in the pipe, but not an endless flood.
constexpr int reads_after_stop = 16;

}  // namespace

namespace process_detail {

void kill_group(GroupId group) noexcept { (void)::kill(-static_cast<pid_t>(group), SIGKILL); }

void pause_a_moment() noexcept {
    const timespec moment{0, 1000000};
    (void)::nanosleep(&moment, nullptr);
}

struct ChildProcess::Native {
    GroupRegistration registration;
    pid_t pid = -1;
    FileDescriptor streams[2];  // the read ends of standard output and error
    FileDescriptor input;       // the write end of standard input, while there are bytes for it
    // Readable for good once reading is stopped; both readers poll it.
    FileDescriptor stop_event;
    std::atomic<bool> stop_requested{false};
    // Per reader, touched by that reader only.
    int reads_left[2] = {-1, -1};  // -1 until the reader has seen the stop
    // Present when the start has a time limit: the exit is then awaited
    // with poll, which takes a timeout.
    FileDescriptor exit_event;
    bool exited = false;
    std::optional<int> exit_code;

    explicit Native(GroupRegistration claimed) : registration(std::move(claimed)) {}
    Native(const Native&) = delete;
    Native& operator=(const Native&) = delete;

    // The leader is reaped only now, after the group left the registry: as
    // long as it is not, its id cannot name another process or group, so
    // killing the group can never hit a stranger.
    ~Native() {
        if (pid <= 0 || !registration.withdraw()) return;
        if (!exited) {
            // Not a child of this process any more (reaped by the system):
            // its id is free for others to take.
            siginfo_t info{};
            if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
                return;
            process_detail::kill_group(static_cast<GroupId>(pid));
        }
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
};

ChildProcess::ChildProcess(std::unique_ptr<Native> native) : native_(std::move(native)) {}
ChildProcess::ChildProcess(ChildProcess&& other) noexcept = default;
ChildProcess::~ChildProcess() = default;

Expected<ChildProcess> ChildProcess::start(const ProcessCommand& command) {
    auto input = make_pipe();
    if (!input) return input.error();
    auto output = make_pipe();
    if (!output) return output.error();
    auto error = make_pipe();
    if (!error) return error.error();
    const int stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stop_fd < 0) return os_error(errno);
    FileDescriptor stop_event(stop_fd);

    SpawnAttributes attributes;
    if (int status = set_spawn_attributes(attributes); status != 0) return os_error(status);

    SpawnFileActions actions;
    if (int status = actions.init(); status != 0) return os_error(status);
    const std::pair<int, int> placements[] = {{input->read.get(), STDIN_FILENO},
                                              {output->write.get(), STDOUT_FILENO},
                                              {error->write.get(), STDERR_FILENO}};
    for (const auto& [from, to] : placements) {
        if (int status = ::posix_spawn_file_actions_adddup2(actions.get(), from, to); status != 0)
            return os_error(status);
    }
    // Descriptors this process inherited without close-on-exec are not the
    // child's business either: it gets its three streams and nothing else.
    if (int status = ::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);
        status != 0)
        return os_error(status);

    std::vector<std::string> argument_texts;
    argument_texts.push_back(command.program);
    argument_texts.insert(argument_texts.end(), command.arguments.begin(), command.arguments.end());
    std::vector<char*> argv = pointers_to(argument_texts);
    std::vector<std::string> environment_texts = child_environment(command);
    std::vector<char*> envp = pointers_to(environment_texts);

    auto registration = GroupRegistration::claim();
    if (!registration) return registration.error();
    auto native = std::make_unique<Native>(std::move(*registration));

    pid_t pid = -1;
    const int spawned =
        command.search_path
            ? ::posix_spawnp(&pid, command.program.c_str(), actions.get(), attributes.get(),
                             argv.data(), envp.data())
            : ::posix_spawn(&pid, command.program.c_str(), actions.get(), attributes.get(),
                            argv.data(), envp.data());
    if (spawned != 0) return os_error(spawned, command.program);
    native->pid = pid;
    // The child is its group's leader from before its first instruction.
    if (!native->registration.publish(static_cast<GroupId>(pid)))
        process_detail::kill_group(static_cast<GroupId>(pid));

    if (command.time_limit) {
        // The descriptor refers to this very child even after it has
        // exited, since it is not reaped before the end.
        const int exit_fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (exit_fd < 0) return os_error(errno);  // Native's end kills and reaps the child
        native->exit_event = FileDescriptor(exit_fd);
    }

    // Only the child holds these ends now, so the readers see the end of
    // the streams when the child (and whatever inherited them) is done.
    input->read.reset();
    if (!command.standard_input.empty() &&
        ::fcntl(input->write.get(), F_SETFL, O_NONBLOCK) == 0)
        native->input = std::move(input->write);
    input->write.reset();
    output->write.reset();
    error->write.reset();
    native->streams[0] = std::move(output->read);
    native->streams[1] = std::move(error->read);
    native->stop_event = std::move(stop_event);
    return ChildProcess(std::move(native));
}

ReadChunk ChildProcess::read(Stream stream, std::span<char> buffer) {
    const int index = stream == Stream::Output ? 0 : 1;
    const int fd = native_->streams[index].get();
    int& reads_left = native_->reads_left[index];
    for (;;) {
        pollfd watched[2] = {{fd, POLLIN, 0}, {native_->stop_event.get(), POLLIN, 0}};
        const bool stopped = reads_left >= 0;
        // Once stopped, only what is waiting already is taken.
        const int ready = ::poll(watched, stopped ? 1 : 2, stopped ? 0 : -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return {ReadChunk::Kind::Failed};
        }
        if (watched[0].revents != 0) {
            if (stopped && reads_left-- == 0) return {ReadChunk::Kind::Stopped};
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n > 0) return {ReadChunk::Kind::Data, static_cast<std::size_t>(n)};
            if (n == 0) return {ReadChunk::Kind::End};
            if (errno == EINTR) continue;
            return {ReadChunk::Kind::Failed};
        }
        if (stopped) return {ReadChunk::Kind::Stopped};
        if (watched[1].revents != 0) reads_left = reads_after_stop;
    }
}

void ChildProcess::write_input(std::string_view bytes) {
    // Non-blocking, so that a child that never reads cannot hold the writer
    // past stop_reading(). A child that closed its input raises SIGPIPE on
    // this thread: blocked here, it stays pending on the thread and goes
    // with it, whatever the program does with the signal.
    sigset_t broken_pipe;
    sigemptyset(&broken_pipe);
    sigaddset(&broken_pipe, SIGPIPE);
    (void)::pthread_sigmask(SIG_BLOCK, &broken_pipe, nullptr);
    while (!bytes.empty() && native_->input.get() >= 0) {
        pollfd watched[2] = {{native_->input.get(), POLLOUT, 0},
                             {native_->stop_event.get(), POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0 && errno != EINTR) break;
        if (watched[1].revents != 0) break;
        const ssize_t n = ::write(native_->input.get(), bytes.data(), bytes.size());
        if (n > 0) bytes.remove_prefix(static_cast<std::size_t>(n));
        else if (n < 0 && errno != EINTR && errno != EAGAIN) break;  // EPIPE: the child stopped reading
    }
    native_->input.reset();
}

void ChildProcess::stop_reading() noexcept {
    if (native_->stop_requested.exchange(true)) return;
    const std::uint64_t one = 1;
    (void)!::write(native_->stop_event.get(), &one, sizeof one);
}

Expected<ExitWait> ChildProcess::wait_for_exit(std::optional<SteadyTime> deadline) {
    if (native_->exited) return ExitWait::Exited;
    while (deadline) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            *deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return ExitWait::DeadlinePassed;
        pollfd watched{native_->exit_event.get(), POLLIN, 0};
        const int ready = ::poll(&watched, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60000)));
        if (ready > 0) break;
        if (ready < 0 && errno != EINTR) return os_error(errno);
    }
    // The status is read but the child stays unreaped: see Native.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(native_->pid), &info, WEXITED | WNOWAIT) != 0) {
        if (errno != EINTR) return os_error(errno);
    }
    native_->exited = true;
    if (info.si_code == CLD_EXITED) native_->exit_code = info.si_status;
    return ExitWait::Exited;
}

std::optional<int> ChildProcess::exit_code() const { return native_->exit_code; }

void ChildProcess::kill_group() noexcept {
    process_detail::kill_group(static_cast<GroupId>(native_->pid));
}

}  // namespace process_detail

void reset_child_exit_signal() { std::signal(SIGCHLD, SIG_DFL); }

std::string_view executable_suffix() { return ""; }

}  // namespace runner
