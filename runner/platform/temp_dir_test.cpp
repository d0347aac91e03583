#include "runner/platform/temp_dir.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace runner {
namespace {

TEST(RandomName, HasItsShapeAndDrawsFromTheWholeAlphabet) {
    const std::regex shape(R"(\.tmp[A-Za-z0-9]{6})");
    std::set<std::string> names;
    std::set<char> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string name = random_name(".tmp", 6);
        EXPECT_TRUE(std::regex_match(name, shape)) << name;
        names.insert(name);
        seen.insert(name.begin() + 4, name.end());
    }
    EXPECT_EQ(names.size(), 200u);
    // 1200 draws from 62 characters: missing one has odds far below 1e-6.
    EXPECT_EQ(seen.size(), 62u);
}

}  // namespace
}  // namespace runner
