#include "suite/sandbox.hpp"

#include <cstdlib>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <utility>

#include "runner/suite_api.hpp"
#include "suite/explain.hpp"
#include "suite/project_paths.hpp"
#include "suite/replay.hpp"
#include "suite/unexpected_error.hpp"
#include "suite/variables.hpp"

namespace golden {

namespace {

// Enough names that a crowded temporary directory is told apart from a
// broken one, as the system's own temporary-directory maker does.
constexpr std::uint32_t max_home_names = 65536;

constexpr std::string_view home_prefix = ".tmp";
constexpr std::size_t home_name_length = 6;

bool is_home_name(const std::string& name);

// The homes not yet removed. A fail-fast run ends the process without
// waiting for the cases it leaves running, so their homes are removed at exit
// instead of when their cases end; so is a home whose removal failed when its
// case ended (descriptors all in use, say).
class LiveHomes {
public:
    LiveHomes() {
        std::atexit(&remove_left_over);
        remove_abandoned_homes();
    }

    // Never destroyed: cases left running may still reach it while the
    // process ends, after static objects are gone.
    static LiveHomes& instance() {
        static LiveHomes& homes = *std::make_unique<LiveHomes>().release();
        return homes;
    }

    // Makes a home and registers it in one step: the clean-up at exit either
    // finds it registered or has begun already, and then nothing is made,
    // since the clean-up keeps the lock.
    runner::Expected<std::string> make(
        const std::function<runner::Expected<runner::OwnedDirectory>()>& make_home) {
        std::lock_guard guard(lock_);
        runner::Expected<runner::OwnedDirectory> made = make_home();
        if (!made) return made.error();
        std::string path = made->path();
        homes_.insert_or_assign(path, std::move(made.value()));
        return path;
    }

    // Removes the home; it is forgotten only once it is gone.
    void remove(const std::string& path) {
        if (!runner::remove_directory_tree(path)) return;
        std::lock_guard guard(lock_);
        forget(path);
    }

    // Forgets the home without removing it: it is the user's now, and no
    // later run may take it for abandoned. Once the clean-up at exit has
    // begun this never returns, and the home goes with the others.
    void keep(const std::string& path) {
        std::lock_guard guard(lock_);
        forget(path);
    }

private:
    // Gives up the home's record and its hold; the caller holds lock_.
    void forget(const std::string& path) {
        const auto home = homes_.find(path);
        if (home == homes_.end()) return;
        home->second.forget();
        homes_.erase(home);
    }

    // The lock is kept: a case still running must not make or forget a home
    // while the process ends beneath it.
    static void remove_left_over() {
        // Tools still running would write into the homes as they go.
        runner::stop_running_processes();
        LiveHomes& homes = instance();
        homes.lock_.lock();
        for (auto& [path, home] : homes.homes_) {
            // A home that stays keeps its record, free for the next run to
            // take once this process has ended.
            if (runner::remove_directory_tree(path)) home.forget();
        }
        homes.homes_.clear();
    }

    // The homes of earlier runs that were killed before they could remove
    // them (SIGKILL, a closed console): one listing of the temporary
    // folder, at the first home of this run.
    static void remove_abandoned_homes() {
        auto temp = runner::system_temp_directory();
        if (!temp) return;
        runner::remove_abandoned_directories(temp.value(), &is_home_name);
    }

    std::mutex lock_;
    // Each with the hold on its record, kept until the home is gone or
    // handed to the user.
    std::map<std::string, runner::OwnedDirectory> homes_;
};

// A name as make_sandbox_home gives its homes.
bool is_home_name(const std::string& name) {
    if (name.size() != home_prefix.size() + home_name_length || !name.starts_with(home_prefix)) return false;
    for (std::size_t i = home_prefix.size(); i < name.size(); ++i) {
        const char c = name[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

bool keep_failing_homes() { return switch_on(keep_homes_variable); }

}  // namespace

std::string settings_json_text() {
    // A JSON string's body: a quote in the project root must neither break
    // the file nor end the value early and add keys of its own.
    const std::string tool = runner::json_escape(slash_text(built_tool_path()));
    return R"({"env":{"MURL":")" + tool + R"(","LIVE":")" + tool + R"( live"},"hooks":{}})";
}

SandboxHome::SandboxHome(SandboxHome&& other) noexcept
    : path_(std::move(other.path_)),
      case_name_(std::move(other.case_name_)),
      keep_if_failing_(other.keep_if_failing_),
      exceptions_at_start_(other.exceptions_at_start_) {
    other.path_.clear();
}

SandboxHome::SandboxHome(std::filesystem::path path, std::string case_name, bool keep_if_failing)
    : path_(std::move(path)),
      case_name_(std::move(case_name)),
      keep_if_failing_(keep_if_failing),
      exceptions_at_start_(std::uncaught_exceptions()) {}

SandboxHome::~SandboxHome() {
    if (path_.empty()) return;
    try {
        const std::string path = utf8_text(path_);
        LiveHomes& homes = LiveHomes::instance();
        if (keep_if_failing_ && std::uncaught_exceptions() > exceptions_at_start_) {
            homes.keep(path);
            const std::string replay = end_recording(path_, case_name_, true);
            // One write, so that the lines stay whole among other cases'.
            (void)runner::write_stderr("kept home of " + case_name_ + ": " + display_text(path_) +
                                       "\n" + (replay.empty() ? "" : "  replay: " + replay + "\n"));
        } else {
            (void)end_recording(path_, case_name_, false);
            homes.remove(path);
        }
    } catch (...) {
        // Out of memory for the path's text: the home is still registered
        // and goes at exit.
    }
}

SandboxHome make_sandbox_home(runner::SourceLocation where) {
    auto temp = runner::system_temp_directory();
    if (!temp)
        runner::raise_failure(unexpected_error_message(temp.error().description()) +
                                  explain_home_failure(), where);
    auto made = LiveHomes::instance().make([&temp] {
        return runner::create_owned_directory(
            temp.value(),
            [] { return runner::random_name(std::string(home_prefix), home_name_length); },
            max_home_names);
    });
    if (!made)
        runner::raise_failure(unexpected_error_message(made.error().description()) +
                                  explain_home_failure(), where);
    // From here on the home is removed again if a later step fails.
    SandboxHome home(path_from_utf8(made.value()), runner::current_case_name(),
                     keep_failing_homes());
    if (home.keep_if_failing_) begin_recording(home.path_);

    const std::filesystem::path claude = home.path() / ".claude";
    std::error_code error;
    // One level only: a home that the clean-up at exit has taken away
    // meanwhile must not come back.
    std::filesystem::create_directory(claude, error);
    if (error) raise_unexpected_error(runner::os_error(error, utf8_text(claude)).description(), where);

    const std::filesystem::path settings = claude / "settings.json";
    if (auto written = runner::write_whole_file(utf8_text(settings), settings_json_text()); !written)
        raise_unexpected_error(written.error().description(), where);
    return home;
}

}  // namespace golden
