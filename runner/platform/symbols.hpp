// What the system knows about a code address, for stack backtraces.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace runner {

struct CodeSymbol {
    std::string function;           // readable (demangled) name; empty when unknown
    std::uintptr_t function_start = 0;  // 0 when unknown
    std::string module;             // file of the executable or library; empty when unknown
    std::uintptr_t module_offset = 0;
};

// Looks up the function that holds the address. Never fails: what cannot be
// found stays empty.
CodeSymbol describe_code_address(std::uintptr_t address);

// The readable form of a mangled C++ name; the name itself when it cannot
// be demangled.
std::string demangle(const char* name);

// The readable type name of the exception being handled; nothing when none
// is, or when the platform cannot tell.
std::optional<std::string> current_exception_type();

}  // namespace runner
