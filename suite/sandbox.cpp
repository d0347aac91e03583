#include "suite/sandbox.hpp"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "runner/platform/file.hpp"
#include "runner/platform/os_error.hpp"
#include "runner/platform/process.hpp"
#include "runner/platform/system.hpp"
#include "runner/platform/temp_dir.hpp"
#include "suite/checks.hpp"
#include "suite/text.hpp"

namespace golden {

namespace {

// Enough names that a crowded temporary directory is told apart from a
// broken one, as the system's own temporary-directory maker does.
constexpr std::uint32_t max_home_names = 65536;

// The homes of cases still running. A fail-fast run ends the process without
// waiting for the cases it leaves running, so their homes are removed at exit
// instead of when their cases end.
class LiveHomes {
public:
    LiveHomes() { std::atexit(&remove_left_over); }

    // Never destroyed: cases left running may still reach it while the
    // process ends, after static objects are gone.
    static LiveHomes& instance() {
        static LiveHomes& homes = *std::make_unique<LiveHomes>().release();
        return homes;
    }

    void add(const std::string& path) {
        std::lock_guard guard(lock_);
        paths_.insert(path);
    }

    void remove(const std::string& path) {
        std::lock_guard guard(lock_);
        paths_.erase(path);
    }

private:
    // The lock is kept: a case still running must not register or forget a
    // home while the process ends beneath it.
    static void remove_left_over() {
        LiveHomes& homes = instance();
        homes.lock_.lock();
        for (const std::string& path : homes.paths_) runner::remove_directory_tree(path);
        homes.paths_.clear();
    }

    std::mutex lock_;
    std::set<std::string> paths_;
};

}  // namespace

std::string utf8_text(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::filesystem::path built_tool_path() {
    return project_root() / "target" / "debug" /
           ("murl" + std::string(runner::executable_suffix()));
}

std::filesystem::path tool_path() {
    if (const std::optional<std::string> value = runner::env_var("MURL_BINARY"))
        return path_from_utf8(*value);
    return built_tool_path();
}

std::string display_text(const std::filesystem::path& path) { return utf8_lossy(utf8_text(path)); }

std::string slash_text(const std::filesystem::path& path) {
    std::string text = display_text(path);
    for (char& c : text) {
        if (c == '\\') c = '/';
    }
    return text;
}

std::string settings_json_text() {
    const std::string tool = slash_text(built_tool_path());
    return R"({"env":{"MURL":")" + tool + R"(","LIVE":")" + tool + R"( live"},"hooks":{}})";
}

SandboxHome::SandboxHome(SandboxHome&& other) noexcept : path_(std::move(other.path_)) {
    other.path_.clear();
}

SandboxHome::SandboxHome(std::filesystem::path path) : path_(std::move(path)) {
    LiveHomes::instance().add(utf8_text(path_));
}

SandboxHome::~SandboxHome() {
    if (path_.empty()) return;
    const std::string path = utf8_text(path_);
    runner::remove_directory_tree(path);
    LiveHomes::instance().remove(path);
}

SandboxHome make_sandbox_home(runner::SourceLocation where) {
    auto temp = runner::system_temp_directory();
    if (!temp) raise_unexpected_error(temp.error().description(), where);
    auto made = runner::create_unique_directory(
        temp.value(), [] { return runner::random_name(".tmp", 6); }, max_home_names);
    if (!made) raise_unexpected_error(made.error().description(), where);
    // From here on the home is removed again if a later step fails.
    SandboxHome home(path_from_utf8(made.value()));

    const std::filesystem::path claude = home.path() / ".claude";
    std::error_code error;
    std::filesystem::create_directories(claude, error);
    if (error) raise_unexpected_error(runner::os_error(error, utf8_text(claude)).description(), where);

    const std::filesystem::path settings = claude / "settings.json";
    auto file = runner::OutputFile::create(utf8_text(settings));
    if (!file) raise_unexpected_error(file.error().description(), where);
    if (auto written = file->write(settings_json_text()); !written)
        raise_unexpected_error(written.error().description(), where);
    return home;
}

}  // namespace golden
