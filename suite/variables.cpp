/*
 * Reads the suite's environment variables and checks them against one table of names, wordings and
 * predicates. malformed_variable walks that table and stops at the first bad value. The other
 * readers look at the environment again at each call and keep nothing between calls.
 */
#include "suite/variables.hpp"

#include <string_view>

#include "runner/suite_api.hpp"
#include "suite/tool_records.hpp"

namespace golden {

namespace {

// accepts decides and takes is only the wording for the error line, so the two have to change
// together.
struct Rule {
    const char* name;
    const char* takes;
    bool (*accepts)(std::string_view value);
};

// Empty counts as off, so that `export GOLDEN_UPDATE=` switches a shell back
// to the normal mode.
bool is_switch(std::string_view value) { return value.empty() || value == "0" || value == "1"; }

bool is_seconds(std::string_view value) { return parse_seconds(value).has_value(); }

bool is_partition(std::string_view value) { return runner::parse_partition(value).has_value(); }

constexpr Rule rules[] = {
    {update_variable, "0 or 1", is_switch},
    {keep_homes_variable, "0 or 1", is_switch},
    {explain_variable, "0 or 1", is_switch},
    {tool_timeout_variable, "a positive number of seconds", is_seconds},
    {partition_variable, "K/N with 1 <= K <= N", is_partition},
};

}  // namespace

bool switch_on(const char* variable) { return runner::env_var(variable) == "1"; }

std::optional<runner::Partition> partition_from_environment() {
    const std::optional<std::string> value = runner::env_var(partition_variable);
    return value ? runner::parse_partition(*value) : std::nullopt;
}

std::optional<std::string> malformed_variable() {
    for (const Rule& rule : rules) {
        const std::optional<std::string> value = runner::env_var(rule.name);
        // An unset variable passes unasked, but an empty one is judged: fine for a switch, an
        // error for the time limit and the partition.
        if (value && !rule.accepts(*value))
            return "error: " + std::string(rule.name) + " takes " + rule.takes + ", not \"" +
                   runner::escape_bytes(*value) + "\"";
    }
    return std::nullopt;
}

}  // namespace golden
