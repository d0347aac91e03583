// The child processes of a full golden run, started by a minimal loop with
// no runner at all: for each case a fresh home with its settings file, the
// same tool starts with the same environment, both pipes drained, the home
// removed. The tool started directly is the stand-in, or TOOL when given
// (the shell cases still pipe into the stand-in, as the runner's do). A
// tool other than the stand-in fails the first check of every case that
// checks one, which ends the case: with TOOL a case ends after its first
// checked start too. The setup before the delivery is not checked, so that
// case goes on to the delivery through the shell, whose check fails in its
// turn (the stand-in finds no setup of its own), as the runner's case does.
// With TOOL and COUNT, COUNT cases of one direct start of TOOL with the
// argument "x" each, the shape of the file-case benchmark.
// Usage: bare_children PROJECT_ROOT THREADS [TOOL [COUNT]]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/drain.hpp"

extern char** environ;

namespace {

struct Start {
    bool shell;
    // The tool's arguments, or the script before and after the quoted tool.
    std::vector<std::string> args;
    bool checked = true;  // its answer is held against the golden files
};

std::string tool;
std::string direct_tool;

void start(const std::string& home, const Start& s) {
    std::vector<std::string> argv_text;
    if (s.shell) {
        argv_text = {"bash", "-c", s.args[0] + "'" + tool + "'" + s.args[1]};
    } else {
        argv_text = {direct_tool};
        argv_text.insert(argv_text.end(), s.args.begin(), s.args.end());
    }
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
    env_text.push_back("HOME=" + home);
    env_text.push_back("USERPROFILE=" + home);
    env_text.push_back("VESK_HOME=" + home + "/.vesk");
    env_text.push_back("MURL=" + tool);
    env_text.push_back("LIVE=" + tool + " live");
    std::vector<char*> argv, envp;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    pid_t pid;
    const int rc = s.shell ? posix_spawnp(&pid, "bash", &actions, nullptr, argv.data(), envp.data())
                           : posix_spawn(&pid, direct_tool.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) std::abort();
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    ::close(in[1]);
    bench::drain(out[0], err[0]);
    int status;
    ::waitpid(pid, &status, 0);
}

void run_case(const std::vector<Start>& starts) {
    std::string pattern = (std::filesystem::temp_directory_path() / ".tmpXXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    std::filesystem::create_directories(pattern + "/.claude");
    std::ofstream(pattern + "/.claude/settings.json")
        << "{\"env\":{\"MURL\":\"" << tool << "\",\"LIVE\":\"" << tool << " live\"},\"hooks\":{}}";
    for (const Start& s : starts) {
        start(pattern, s);
        if (s.checked && direct_tool != tool) break;
    }
    std::filesystem::remove_all(pattern);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 5) {
        std::fprintf(stderr, "usage: bare_children PROJECT_ROOT THREADS [TOOL [COUNT]]\n");
        return 2;
    }
    tool = std::string(argv[1]) + "/target/debug/murl";
    direct_tool = argc >= 4 ? argv[3] : tool;
    std::vector<std::vector<Start>> cases = {
        {{false, {"cleanup-session"}}},
        {{false, {"setup", "recvr"}, false}, {true, {"echo 'hello world' | ", " deliver recvr senderid"}}, {false, {"stop", "recvr"}, false}},
        {{true, {"echo 'msg' | ", " deliver nosuchid fromid"}}},
        {{false, {"list"}}},
        {{false, {"session-resume"}}},
        {{false, {"setup", "testid"}}},
        {{false, {"stop", "--all"}}},
        {{false, {"stop", "nosuchid"}}},
        {{false, {"foobar"}}},
    };
    if (argc == 5) cases.assign(std::strtoul(argv[4], nullptr, 10), {{false, {"x"}}});
    const unsigned threads = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (std::size_t i; (i = next++) < cases.size();) run_case(cases[i]);
        });
    }
    for (auto& w : workers) w.join();
    return 0;
}
