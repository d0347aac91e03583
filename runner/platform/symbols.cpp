#include "runner/platform/symbols.hpp"

#include <cstdlib>
#include <memory>
#include <typeinfo>

// Both platforms' compilers here (g++, clang and mingw-w64) share the
// Itanium C++ ABI and its demangler.
#include <cxxabi.h>

namespace runner {

namespace {

struct FreeDeleter {
    void operator()(char* text) const { std::free(text); }
};

}  // namespace

std::string demangle(const char* name) {
    int status = 0;
    const std::unique_ptr<char, FreeDeleter> readable(
        abi::__cxa_demangle(name, nullptr, nullptr, &status));
    return status == 0 && readable ? std::string(readable.get()) : std::string(name);
}

std::optional<std::string> current_exception_type() {
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (type == nullptr) return std::nullopt;
    return demangle(type->name());
}

}  // namespace runner
