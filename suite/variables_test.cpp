/*
 * Checks which values the suite's variables take and what the error line says about the rest. Each
 * test goes through a table of cases, sets one variable for the length of a loop step and calls
 * the reader, which sees the new value because it reads the environment afresh.
 */
#include "suite/variables.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "runner/platform/testing/environment.hpp"

namespace golden {
namespace {

using runner::testing::ScopedEnv;

// The error is compared as a whole line, so a change to a rule's wording or to the escaping of
// values shows up here.
TEST(Variables, EachTakesExactlyItsDocumentedValues) {
    struct Case {
        const char* variable;
        const char* value;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {"GOLDEN_UPDATE", "1", std::nullopt},
        {"GOLDEN_UPDATE", "0", std::nullopt},
        {"GOLDEN_UPDATE", "", std::nullopt},
        {"GOLDEN_UPDATE", "true", R"(error: GOLDEN_UPDATE takes 0 or 1, not "true")"},
        {"GOLDEN_KEEP_HOMES", " 1", R"(error: GOLDEN_KEEP_HOMES takes 0 or 1, not " 1")"},
        {"GOLDEN_KEEP_HOMES", "01", R"(error: GOLDEN_KEEP_HOMES takes 0 or 1, not "01")"},
        {"GOLDEN_EXPLAIN", "1", std::nullopt},
        {"GOLDEN_EXPLAIN", "yes", R"(error: GOLDEN_EXPLAIN takes 0 or 1, not "yes")"},
        {"GOLDEN_TOOL_TIMEOUT", "2.5", std::nullopt},
        {"GOLDEN_TOOL_TIMEOUT", "0",
         R"(error: GOLDEN_TOOL_TIMEOUT takes a positive number of seconds, not "0")"},
        {"GOLDEN_TOOL_TIMEOUT", "",
         R"(error: GOLDEN_TOOL_TIMEOUT takes a positive number of seconds, not "")"},
        {"GOLDEN_PARTITION", "2/3", std::nullopt},
        {"GOLDEN_PARTITION", "3/3", std::nullopt},
        {"GOLDEN_PARTITION", "4/3", R"(error: GOLDEN_PARTITION takes K/N with 1 <= K <= N, not "4/3")"},
        {"GOLDEN_PARTITION", "", R"(error: GOLDEN_PARTITION takes K/N with 1 <= K <= N, not "")"},
        // Shown so that the line stays one line and the quotes stay paired.
        {"GOLDEN_TOOL_TIMEOUT", "2\"\n",
         R"(error: GOLDEN_TOOL_TIMEOUT takes a positive number of seconds, not "2\"\x0a")"},
        {"GOLDEN_PARTITION", "1/\t2", R"(error: GOLDEN_PARTITION takes K/N with 1 <= K <= N, not "1/\x092")"},
    };
    // malformed_variable looks at all five variables and reports the first bad one, so a value
    // left over from the caller's shell could hide the case under test. This array has to live as
    // long as the loop below.
    const ScopedEnv clear[] = {{"GOLDEN_UPDATE", std::nullopt},
                               {"GOLDEN_KEEP_HOMES", std::nullopt},
                               {"GOLDEN_EXPLAIN", std::nullopt},
                               {"GOLDEN_TOOL_TIMEOUT", std::nullopt},
                               {"GOLDEN_PARTITION", std::nullopt}};
    EXPECT_EQ(malformed_variable(), std::nullopt) << "all unset";
    for (const auto& [variable, value, error] : cases) {
        // Declared inside the loop, so its scope ends before the next case sets its own variable.
        const ScopedEnv set(variable, value);
        EXPECT_EQ(malformed_variable(), error) << variable << "=" << value;
    }
}

TEST(Variables, APartitionIsReadOnlyFromAWellFormedValue) {
    // "6/5" is well formed as text but asks for part 6 of 5, so it reads as no partition, just
    // like an unset variable.
    const std::pair<std::optional<std::string>, std::optional<runner::Partition>> cases[] = {
        {std::nullopt, std::nullopt}, {"2/5", runner::Partition{2, 5}}, {"6/5", std::nullopt}};
    for (const auto& [value, partition] : cases) {
        const ScopedEnv set("GOLDEN_PARTITION", value);
        EXPECT_EQ(partition_from_environment(), partition) << value.value_or("(unset)");
    }
}

TEST(Variables, OnlyOneTurnsASwitchOn) {
    // Unset, empty and "0" are different states of the environment, yet all three have to read as
    // off.
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {std::nullopt, false}, {"", false}, {"0", false}, {"1", true}};
    for (const auto& [value, on] : cases) {
        const ScopedEnv set("GOLDEN_EXPLAIN", value);
        EXPECT_EQ(switch_on(explain_variable), on) << value.value_or("(unset)");
    }
}

}  // namespace
}  // namespace golden
