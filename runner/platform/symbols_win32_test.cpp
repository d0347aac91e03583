/*
 * Checks describe_code_address on Windows with two functions of the test program and with an
 * address that belongs to no module. The probes' names must come from the program's own symbols,
 * whichever lookup supplies them.
 */
#include "runner/platform/symbols.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>

namespace runner {
namespace {

// Their addresses are taken, so they exist as functions of their own.
int symbol_probe(int x) { return x * 3 + 1; }
// The body differs from symbol_probe's, so merging identical functions cannot give both one
// address.
int another_probe(int x) { return x - 7; }

TEST(DescribeCodeAddress, NamesTheFunctionItsStartAndTheModule) {
    volatile auto keep = &symbol_probe;
    const auto start = reinterpret_cast<std::uintptr_t>(keep);
    // The program's load address, from which module_offset is counted.
    const auto base = reinterpret_cast<std::uintptr_t>(::GetModuleHandleW(nullptr));
    // One byte past the start, so returning the given address as function_start would fail.
    const CodeSymbol symbol = describe_code_address(start + 1);
    EXPECT_NE(symbol.function.find("symbol_probe"), std::string::npos) << symbol.function;
    EXPECT_NE(symbol.function.find("runner::"), std::string::npos) << symbol.function;
    EXPECT_EQ(symbol.function_start, start);
    EXPECT_TRUE(symbol.module.ends_with("runner_tests.exe")) << symbol.module;
    EXPECT_EQ(symbol.module_offset, start + 1 - base);

    // Each function has its own name.
    volatile auto other = &another_probe;
    const CodeSymbol another = describe_code_address(reinterpret_cast<std::uintptr_t>(other) + 1);
    EXPECT_NE(another.function.find("another_probe"), std::string::npos) << another.function;
    EXPECT_EQ(another.function_start, reinterpret_cast<std::uintptr_t>(other));
}

TEST(DescribeCodeAddress, AnAddressOutsideEveryModuleStaysUnknown) {
    // Windows keeps the lowest 64 KiB unmapped, so no module can hold 0x10.
    const CodeSymbol symbol = describe_code_address(0x10);
    EXPECT_EQ(symbol.function, "");
    EXPECT_EQ(symbol.function_start, 0u);
    EXPECT_EQ(symbol.module, "");
}

}  // namespace
}  // namespace runner
