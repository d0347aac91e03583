// The fresh home each case runs the tool in.
#pragma once

#include <filesystem>
#include <string>

#include "runner/suite_api.hpp"

namespace golden {

// The one line of .claude/settings.json: MURL and LIVE name the built tool,
// as JSON strings.
std::string settings_json_text();

// One case's private home, removed with everything below it when released.
// With GOLDEN_KEEP_HOMES=1, the home of a failing case (one whose failure
// unwinds through the home) is kept instead and named on standard error as
// "kept home of CASE: PATH".
class SandboxHome {
public:
    SandboxHome(SandboxHome&& other) noexcept;
    SandboxHome& operator=(SandboxHome&&) = delete;
    SandboxHome(const SandboxHome&) = delete;
    SandboxHome& operator=(const SandboxHome&) = delete;
    ~SandboxHome();

    const std::filesystem::path& path() const { return path_; }

private:
    friend SandboxHome make_sandbox_home(runner::SourceLocation where);
    // Takes over a home just made and registered.
    SandboxHome(std::filesystem::path path, std::string case_name, bool keep_if_failing);

    std::filesystem::path path_;
    std::string case_name_;
    bool keep_if_failing_ = false;
    // Exceptions in flight when the home was made: one more at its end
    // means that its case is failing.
    int exceptions_at_start_ = 0;
};

// A new home in the system temporary directory holding only
// .claude/settings.json. Until it is removed, the home is also removed at
// exit, for a run that ends while its case still runs. Fails the calling
// case on any error.
SandboxHome make_sandbox_home(runner::SourceLocation where = runner::SourceLocation::current());

}  // namespace golden
