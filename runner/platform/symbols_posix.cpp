// Symbols through the dynamic linker. Functions of the executable itself
// are found because the program is linked with its symbols exported.
#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#include <memory>

#include "runner/platform/symbols.hpp"

namespace runner {

CodeSymbol describe_code_address(std::uintptr_t address) {
    CodeSymbol symbol;
    Dl_info info{};
    void* symbol_entry = nullptr;
    if (::dladdr1(reinterpret_cast<void*>(address), &info, &symbol_entry, RTLD_DL_SYMENT) == 0)
        return symbol;
    const auto* entry = static_cast<const ElfW(Sym)*>(symbol_entry);
    if (info.dli_fname != nullptr) symbol.module = info.dli_fname;
    if (info.dli_fbase != nullptr)
        symbol.module_offset = address - reinterpret_cast<std::uintptr_t>(info.dli_fbase);
    // The linker answers the nearest exported symbol below the address; a
    // function that is not exported would take the name of another one, so
    // a name counts only when its symbol covers the address.
    const auto start = reinterpret_cast<std::uintptr_t>(info.dli_saddr);
    const bool covers = entry != nullptr && start != 0 &&
                        (entry->st_size == 0 || address - start < entry->st_size);
    if (info.dli_sname != nullptr && covers) {
        symbol.function = demangle(info.dli_sname);
        symbol.function_start = start;
    }
    return symbol;
}

}  // namespace runner
