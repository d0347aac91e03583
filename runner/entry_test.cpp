#include "runner/entry.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace runner {
namespace {

CaseDescriptor named(const char* name, const char* source, std::uint32_t line) {
    CaseDescriptor descriptor;
    descriptor.name = name;
    descriptor.source_path = source;
    descriptor.start_line = line;
    return descriptor;
}

TEST(DuplicateNames, TheFirstSharedNameIsNamedWithBothSources) {
    // Unsorted on purpose: a registry assembled from several sources need
    // not be in name order, and the pair need not be neighbours.
    const std::vector<CaseDescriptor> registry = {
        named("b", "one.cpp", 1), named("a", "one.cpp", 2), named("c", "two.toml", 1),
        named("a", "three.toml", 7), named("c", "one.cpp", 9)};
    EXPECT_EQ(duplicate_name_message(registry),
              "two cases are named a: one.cpp:2 and three.toml:7");
    EXPECT_EQ(duplicate_name_message(std::span(registry).first(3)), std::nullopt);
    EXPECT_EQ(duplicate_name_message({}), std::nullopt);
}

}  // namespace
}  // namespace runner
