// The fresh home each case runs the tool in.
#pragma once

#include <filesystem>
#include <string>

#include "runner/exec/failure.hpp"

namespace golden {

// The one line of .claude/settings.json: MURL and LIVE name the built tool.
std::string settings_json_text();

// One case's private home, removed with everything below it when released.
class SandboxHome {
public:
    // Takes over a directory just made; it is removed at exit at the latest.
    explicit SandboxHome(std::filesystem::path path);
    SandboxHome(SandboxHome&& other) noexcept;
    SandboxHome& operator=(SandboxHome&&) = delete;
    SandboxHome(const SandboxHome&) = delete;
    SandboxHome& operator=(const SandboxHome&) = delete;
    ~SandboxHome();

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A new home in the system temporary directory holding only
// .claude/settings.json. Fails the calling case on any error.
SandboxHome make_sandbox_home(runner::SourceLocation where = runner::SourceLocation::current());

}  // namespace golden
