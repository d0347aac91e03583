#include "runner/platform/symbols.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "runner/platform/process.hpp"

namespace runner {
namespace {

// Their addresses are taken, so they exist as functions of their own. They
// are internal to this file: neither is ever exported to the dynamic linker,
// so their names come from the program's own symbol table.
int symbol_probe(int x) { return x * 3 + 1; }
int another_probe(int x) { return x - 7; }

TEST(DescribeCodeAddress, NamesTheFunctionItsStartAndTheModule) {
    volatile auto keep = &symbol_probe;
    const auto start = reinterpret_cast<std::uintptr_t>(keep);
    const CodeSymbol symbol = describe_code_address(start + 1);
    EXPECT_NE(symbol.function.find("symbol_probe"), std::string::npos) << symbol.function;
    EXPECT_NE(symbol.function.find("runner::"), std::string::npos) << symbol.function;
    EXPECT_EQ(symbol.function_start, start);
    EXPECT_TRUE(symbol.module.ends_with("runner_tests" + std::string(executable_suffix()))) << symbol.module;

    // Each function has its own name, in the same module.
    volatile auto other = &another_probe;
    const auto other_start = reinterpret_cast<std::uintptr_t>(other);
    const CodeSymbol another = describe_code_address(other_start + 2);
    EXPECT_NE(another.function.find("another_probe"), std::string::npos) << another.function;
    EXPECT_EQ(another.function_start, other_start);
    EXPECT_EQ(another.module, symbol.module);
    EXPECT_EQ(start + 1 - symbol.module_offset, other_start + 2 - another.module_offset)
        << "the two offsets are from different bases";
}

TEST(DescribeCodeAddress, NamesAFunctionOfASystemLibrary) {
    if (!executable_suffix().empty())
        GTEST_SKIP() << "Windows builds link the C runtime into the program: no system library holds abort";
    volatile auto keep = &std::abort;
    const auto start = reinterpret_cast<std::uintptr_t>(keep);
    const CodeSymbol symbol = describe_code_address(start + 1);
    EXPECT_NE(symbol.function.find("abort"), std::string::npos) << symbol.function;
    EXPECT_EQ(symbol.function_start, start);
}

TEST(DescribeCodeAddress, AnAddressOutsideEveryModuleStaysUnknown) {
    const CodeSymbol symbol = describe_code_address(0x10);
    EXPECT_EQ(symbol.function, "");
    EXPECT_EQ(symbol.function_start, 0u);
    EXPECT_EQ(symbol.module, "");
}

}  // namespace
}  // namespace runner
