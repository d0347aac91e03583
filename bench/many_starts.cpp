// Per-start cost: starts a trivial tool N times, one after the other, with
// the runner's process start or with a bare loop (spawn, poll both pipes,
// wait), and nothing else. Usage: many_starts runner|bare N TOOL
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/drain.hpp"
#include "runner/platform/process.hpp"

extern char** environ;

namespace {

void bare_start(const char* tool) {
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    char* argv[] = {const_cast<char*>(tool), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, tool, &actions, nullptr, argv, environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(in[1]);
    ::close(out[1]);
    ::close(err[1]);
    bench::drain(out[0], err[0]);
    int status;
    ::waitpid(pid, &status, 0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: many_starts runner|bare N TOOL\n");
        return 2;
    }
    const bool bare = std::strcmp(argv[1], "bare") == 0;
    const long count = std::strtol(argv[2], nullptr, 10);
    runner::ProcessCommand command;
    command.program = argv[3];
    for (long i = 0; i < count; ++i) {
        if (bare) {
            bare_start(argv[3]);
        } else if (!runner::run_process(command).ok()) {
            return 1;
        }
    }
    return 0;
}
