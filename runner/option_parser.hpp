// The pure half of the command line: parsing against a given environment,
// with no output and no exit. The driver wraps it for the process; a
// malformed environment value comes back as a FatalMessage.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "runner/time_limits.hpp"
#include "runner/fatal_message.hpp"
#include "runner/options.hpp"

namespace runner {

// Where the parser reads environment variables from.
class Environment {
public:
    virtual ~Environment() = default;
    // The value when the variable is set and is valid text.
    virtual std::optional<std::string> get(const char* name) const = 0;
};

// The process environment.
class ProcessEnvironment final : public Environment {
public:
    std::optional<std::string> get(const char* name) const override;
};

// HelpShown here means only that help was asked for; nothing is written.
using ParseResult = std::variant<HelpShown, Rejected, RunOptions, FatalMessage>;

ParseResult parse_command_line(std::span<const std::string> arguments, const Environment& env);

// The program name shown in the help text: the first argument, or "...".
std::string_view program_name(std::span<const std::string> arguments);

// One threshold variable's value, WARN,CRITICAL in milliseconds.
std::variant<TimeThreshold, FatalMessage> parse_threshold(const char* variable,
                                                          std::string_view value);

// TEST_THREADS when set, else the given processor count (at least 1).
std::variant<std::uint64_t, FatalMessage> concurrency_from(const Environment& env,
                                                           std::uint64_t processors);

}  // namespace runner
