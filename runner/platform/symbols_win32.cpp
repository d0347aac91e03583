// Symbols through the debug help library, which serves one caller at a time.
#include <windows.h>
#include <dbghelp.h>

#include <array>
#include <mutex>

#include "runner/platform/symbols.hpp"

namespace runner {

namespace {

std::mutex& dbghelp_lock() {
    static std::mutex lock;
    return lock;
}

bool symbols_ready() {
    static const bool ready = [] {
        ::SymSetOptions(SYMOPT_UNDNAME | SYMOPT_DEFERRED_LOADS);
        return ::SymInitialize(::GetCurrentProcess(), nullptr, TRUE) != FALSE;
    }();
    return ready;
}

}  // namespace

CodeSymbol describe_code_address(std::uintptr_t address) {
    CodeSymbol symbol;
    HMODULE module = nullptr;
    if (::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                 GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                             reinterpret_cast<LPCSTR>(address), &module)) {
        std::array<char, MAX_PATH> path{};
        const DWORD length = ::GetModuleFileNameA(module, path.data(), static_cast<DWORD>(path.size()));
        symbol.module.assign(path.data(), length);
        symbol.module_offset = address - reinterpret_cast<std::uintptr_t>(module);
    }

    std::lock_guard guard(dbghelp_lock());
    if (!symbols_ready()) return symbol;
    struct {
        SYMBOL_INFO info;
        char name[MAX_SYM_NAME];
    } buffer{};
    buffer.info.SizeOfStruct = sizeof(SYMBOL_INFO);
    buffer.info.MaxNameLen = MAX_SYM_NAME;
    DWORD64 displacement = 0;
    if (::SymFromAddr(::GetCurrentProcess(), address, &displacement, &buffer.info)) {
        symbol.function.assign(buffer.info.Name, buffer.info.NameLen);
        symbol.function_start = static_cast<std::uintptr_t>(buffer.info.Address);
    }
    return symbol;
}

}  // namespace runner
