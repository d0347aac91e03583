// A small stand-in for murl, so that the golden suite runs on any machine.
//
// State lives under VESK_HOME (else HOME/.vesk): a listener ID is the folder
// murlery/ID, online while it holds a file named ready; delivered messages
// are appended to its inbox file. Every command runs to completion in this
// one process: nothing is left running and no descriptor stays open.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "murl/platform.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int exit_ok = 0;
constexpr int exit_failure = 1;
constexpr int exit_usage = 2;

constexpr std::string_view usage_text =
    "Usage: murl <command> [arguments]\n"
    "\n"
    "Commands:\n"
    "  setup ID             make listener ID and mark it online\n"
    "  list [--all]         print the online listeners (--all: offline ones too)\n"
    "  deliver TARGET FROM  send standard input to listener TARGET as FROM\n"
    "  stop ID | --all      remove listener ID, or every listener\n"
    "  session-resume       bring the listeners of the last session back online\n"
    "  cleanup-session      remove the listeners that are offline\n";

// Returns the status so that a caller can report and leave in one statement. Usage errors end with
// 2, failures of the work itself with 1.
int usage_error(const std::string& problem) {
    std::cerr << "murl: " << problem << "\n\n" << usage_text;
    return exit_usage;
}

int failure(const std::string& problem) {
    std::cerr << "murl: " << problem << "\n";
    return exit_failure;
}

// IDs name folders, so nothing in them may lead out of the state folder.
bool valid_id(std::string_view id) {
    // Refusing a leading '-' also keeps an option such as --all from becoming an ID. "a/b" is
    // refused for its separator, ".." because it names the parent folder.
    return !id.empty() && id != "." && id != ".." && !id.starts_with('-') &&
           id.find_first_of("/\\") == std::string_view::npos;
}

// VESK_HOME is used as it stands, while HOME gets .vesk added. A variable set to nothing counts as
// unset. With neither, the path is empty, and run() must stop there, or the listeners would land
// in a murlery folder under the working directory.
fs::path state_root() {
    if (fs::path vesk = murl::environment_path("VESK_HOME"); !vesk.empty()) return vesk;
    if (fs::path home = murl::environment_path("HOME"); !home.empty()) return home / ".vesk";
    return {};
}

fs::path listeners_dir() { return state_root() / "murlery"; }

// An error while looking counts as offline.
bool is_online(const fs::path& listener) {
    std::error_code ignored;
    return fs::exists(listener / "ready", ignored);
}

// Listener IDs in name order.
std::vector<std::string> listener_ids() {
    // The IDs are gathered in full before any is used, so stop_all() and cleanup_session() can
    // remove folders without disturbing a directory walk.
    std::vector<std::string> ids;
    std::error_code error;
    // A missing folder sets the error at once, so the loop is skipped and the answer is an empty
    // list. This is the state before the first setup.
    for (fs::directory_iterator it(listeners_dir(), error), end; !error && it != end;
         it.increment(error)) {
        if (it->is_directory(error)) ids.push_back(it->path().filename().string());
    }
    // Directory order differs between file systems; sorting keeps the output the same on each
    // machine.
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Works on a new or an existing listener: a folder already there is no error, and only the ready
// file is emptied, so the inbox keeps its messages.
bool mark_online(const fs::path& listener) {
    std::error_code error;
    fs::create_directories(listener, error);
    if (error) return false;
    std::ofstream ready(listener / "ready", std::ios::binary | std::ios::trunc);
    return static_cast<bool>(ready);
}

int setup(const std::string& id) {
    if (!mark_online(listeners_dir() / id)) return failure("cannot set up listener " + id);
    std::cerr << "READY:" << id << "\n";
    return exit_ok;
}

// Standard output carries nothing but the listeners. When there are none to show, the notice goes
// to standard error and the status is still success.
int list(bool include_offline) {
    std::string shown;
    for (const std::string& id : listener_ids()) {
        const bool online = is_online(listeners_dir() / id);
        if (online)
            shown += id + "\n";
        else if (include_offline)
            shown += id + " (offline)\n";
    }
    if (shown.empty()) {
        std::cerr << (include_offline ? "No listeners.\n"
                                      : "No online listeners. Pass --all to include offline.\n");
        return exit_ok;
    }
    std::cout << shown;
    return exit_ok;
}

// The input is read to its end before the target is looked up, so a sender on a pipe can finish
// writing even when the answer is NO_PERCH.
int deliver(const std::string& target, const std::string& from) {
    const std::string message((std::istreambuf_iterator<char>(std::cin)),
                              std::istreambuf_iterator<char>());
    const fs::path listener = listeners_dir() / target;
    if (!is_online(listener)) {
        std::cerr << "NO_PERCH:" << target << "\n";
        return exit_failure;
    }
    std::ofstream inbox(listener / "inbox", std::ios::binary | std::ios::app);
    inbox << "From: " << from << "\n" << message;
    // Ends the message with a line feed so that the next "From: " starts a line of its own: "hi"
    // from bob is stored as "From: bob", then "hi", each on its line. An empty message leaves just
    // the first line.
    if (!message.empty() && message.back() != '\n') inbox << "\n";
    // Buffered bytes may fail only when they are written out, so the flush has to come before the
    // test, or SENT could be reported for a lost message.
    inbox.flush();
    if (!inbox) return failure("cannot write to the inbox of " + target);
    std::cerr << "SENT:" << target << "\n";
    return exit_ok;
}

// Removes the inbox along with the folder. Removing an ID that does not exist is no error, so it
// too answers STOPPED.
int stop(const std::string& id) {
    std::error_code error;
    fs::remove_all(listeners_dir() / id, error);
    if (error) return failure("cannot stop listener " + id + ": " + error.message());
    std::cerr << "STOPPED:" << id << "\n";
    return exit_ok;
}

// One failure does not end the loop: the remaining listeners are still stopped, and the status
// remembers the failure.
int stop_all() {
    int status = exit_ok;
    for (const std::string& id : listener_ids()) {
        if (stop(id) != exit_ok) status = exit_failure;
    }
    return status;
}

// The folders themselves are the record of the last session. Listeners already online are marked
// and reported again, and the first failure ends the loop, unlike in stop_all().
int session_resume() {
    for (const std::string& id : listener_ids()) {
        if (!mark_online(listeners_dir() / id)) return failure("cannot resume listener " + id);
        std::cerr << "RESUMED:" << id << "\n";
    }
    return exit_ok;
}

int cleanup_session() {
    int status = exit_ok;
    for (const std::string& id : listener_ids()) {
        // The online test comes first, so stop() is not reached for a listener that is online.
        if (!is_online(listeners_dir() / id) && stop(id) != exit_ok) status = exit_failure;
    }
    return status;
}

// Each command is matched together with its operand count and, where it names a listener folder, a
// valid ID. Whatever matches none of them falls through to the usage errors at the end.
int run(const std::vector<std::string>& args) {
    if (args.empty()) return usage_error("no command given");
    if (state_root().empty()) return failure("neither VESK_HOME nor HOME is set");
    const std::string& command = args[0];
    const std::size_t operands = args.size() - 1;
    if (command == "setup" && operands == 1 && valid_id(args[1])) return setup(args[1]);
    if (command == "list" && operands == 0) return list(false);
    if (command == "list" && operands == 1 && args[1] == "--all") return list(true);
    if (command == "deliver" && operands == 2 && valid_id(args[1])) return deliver(args[1], args[2]);
    if (command == "stop" && operands == 1 && args[1] == "--all") return stop_all();
    if (command == "stop" && operands == 1 && valid_id(args[1])) return stop(args[1]);
    if (command == "session-resume" && operands == 0) return session_resume();
    if (command == "cleanup-session" && operands == 0) return cleanup_session();
    // A known name that got this far had the wrong operands: "setup .." is told about its
    // arguments, "start x" that the command is unknown.
    for (std::string_view known :
         {"setup", "list", "deliver", "stop", "session-resume", "cleanup-session"}) {
        if (command == known) return usage_error("wrong arguments for '" + command + "'");
    }
    return usage_error("unknown command '" + command + "'");
}

}  // namespace

int main(int argc, char** argv) {
    // Both stream settings must come before the first input or output.
    murl::use_binary_streams();
    std::ios::sync_with_stdio(false);
    return run(std::vector<std::string>(argv + 1, argv + argc));
}
