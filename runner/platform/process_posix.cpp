#include "runner/platform/process.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "runner/platform/os_error.hpp"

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

// The child starts with no blocked signal and the default action for every
// signal: an ignored SIGPIPE, say, would otherwise survive the exec.
int set_signal_attributes(SpawnAttributes& attributes) {
    sigset_t empty;
    sigset_t all;
    sigemptyset(&empty);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    if (int status = attributes.init(); status != 0) return status;
    if (int status = ::posix_spawnattr_setflags(attributes.get(),
                                                POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        status != 0)
        return status;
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

// Reads to the end of the stream. A failed read leaves nothing, as a
// stream that broke part-way cannot be trusted.
void drain(int fd, std::string& bytes) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) return;
        if (n < 0) {
            if (errno == EINTR) continue;
            bytes.clear();
            return;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

// Waits for the process; answers the raw status or the errno of waitpid.
int wait_for(pid_t pid, int& status) {
    for (;;) {
        if (::waitpid(pid, &status, 0) == pid) return 0;
        if (errno != EINTR) return errno;
    }
}

}  // namespace

Expected<ProcessResult> run_process(const ProcessCommand& command,
                                    const std::function<void()>& reader_start) {
    auto input = make_pipe();
    if (!input) return input.error();
    auto output = make_pipe();
    if (!output) return output.error();
    auto error = make_pipe();
    if (!error) return error.error();

    SpawnAttributes attributes;
    if (int status = set_signal_attributes(attributes); status != 0) return os_error(status);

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

    pid_t pid = -1;
    const int spawned =
        command.search_path
            ? ::posix_spawnp(&pid, command.program.c_str(), actions.get(), attributes.get(),
                             argv.data(), envp.data())
            : ::posix_spawn(&pid, command.program.c_str(), actions.get(), attributes.get(),
                            argv.data(), envp.data());
    if (spawned != 0) return os_error(spawned, command.program);

    // Only the child holds these ends now, so the readers see the end of
    // the streams when the child (and whatever inherited them) is done.
    input->read.reset();
    output->write.reset();
    error->write.reset();

    ProcessResult result;
    std::thread readers[2];
    int thread_error = 0;
    try {
        readers[0] = std::thread([&] {
            if (reader_start) reader_start();
            drain(output->read.get(), result.standard_output);
        });
        readers[1] = std::thread([&] {
            if (reader_start) reader_start();
            drain(error->read.get(), result.standard_error);
        });
    } catch (const std::system_error& failure) {
        thread_error = failure.code().value();
        // Without a reader the child would block on a full pipe: let its
        // writes fail instead, so that it can end and be reaped.
        if (!readers[0].joinable()) output->read.reset();
        error->read.reset();
    }

    input->write.reset();
    int status = 0;
    const int wait_error = wait_for(pid, status);
    for (std::thread& reader : readers) {
        if (reader.joinable()) reader.join();
    }
    if (thread_error != 0) return os_error(thread_error);
    if (wait_error != 0) return os_error(wait_error);
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    return result;
}

std::string_view executable_suffix() { return ""; }

}  // namespace runner
