// Symbols through the debug help library, which serves one caller at a
// time, and where it finds none (it reads program databases, while mingw-w64
// builds carry DWARF that it cannot read), through the COFF symbol table
// that such builds keep in their image file.
#include <windows.h>
#include <dbghelp.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runner/platform/support_win32.hpp"
#include "runner/platform/symbols.hpp"

namespace runner {

namespace {

std::mutex& symbols_lock() {
    static std::mutex lock;
    return lock;
}

bool dbghelp_ready() {
    static const bool ready = [] {
        ::SymSetOptions(SYMOPT_UNDNAME | SYMOPT_DEFERRED_LOADS);
        return ::SymInitialize(::GetCurrentProcess(), nullptr, TRUE) != FALSE;
    }();
    return ready;
}

// One function of the COFF symbol table: where it starts, relative to the
// image base, and its (mangled) name.
struct CoffFunction {
    std::uint32_t rva;
    std::uint32_t section_end;  // the function cannot reach past its section
    std::string name;
};

// Reads count bytes at offset of the file, or nothing.
bool read_at(HANDLE file, std::uint64_t offset, void* data, std::size_t count) {
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(offset);
    if (!::SetFilePointerEx(file, position, nullptr, FILE_BEGIN)) return false;
    auto* bytes = static_cast<char*>(data);
    while (count > 0) {
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(count, 1u << 30));
        DWORD got = 0;
        if (!::ReadFile(file, bytes, piece, &got, nullptr) || got == 0) return false;
        bytes += got;
        count -= got;
    }
    return true;
}

template <class T>
T little_endian(const unsigned char* bytes) {
    T value;
    std::memcpy(&value, bytes, sizeof value);  // Windows runs little-endian only
    return value;
}

// The function symbols of an image file, sorted by address; empty when the
// file has no symbol table or cannot be read.
std::vector<CoffFunction> read_coff_functions(const std::wstring& path) {
    const win32::Handle file(::CreateFileW(path.c_str(), GENERIC_READ,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                           nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file.valid()) return {};
    IMAGE_DOS_HEADER dos;
    if (!read_at(file.get(), 0, &dos, sizeof dos) || dos.e_magic != IMAGE_DOS_SIGNATURE) return {};
    DWORD signature = 0;
    IMAGE_FILE_HEADER header;
    const auto header_at = static_cast<std::uint64_t>(dos.e_lfanew);
    if (!read_at(file.get(), header_at, &signature, sizeof signature) ||
        signature != IMAGE_NT_SIGNATURE ||
        !read_at(file.get(), header_at + sizeof signature, &header, sizeof header) ||
        header.PointerToSymbolTable == 0 || header.NumberOfSymbols == 0)
        return {};

    std::vector<IMAGE_SECTION_HEADER> sections(header.NumberOfSections);
    if (!read_at(file.get(), header_at + sizeof signature + sizeof header + header.SizeOfOptionalHeader,
                 sections.data(), sections.size() * sizeof(IMAGE_SECTION_HEADER)))
        return {};

    constexpr std::size_t record = 18;  // IMAGE_SIZEOF_SYMBOL
    std::vector<unsigned char> symbols(static_cast<std::size_t>(header.NumberOfSymbols) * record);
    const std::uint64_t strings_at = header.PointerToSymbolTable + symbols.size();
    std::uint32_t strings_size = 0;
    if (!read_at(file.get(), header.PointerToSymbolTable, symbols.data(), symbols.size()) ||
        !read_at(file.get(), strings_at, &strings_size, sizeof strings_size) || strings_size < 4)
        return {};
    std::vector<char> strings(strings_size);
    if (!read_at(file.get(), strings_at, strings.data(), strings.size())) return {};

    std::vector<CoffFunction> functions;
    for (std::size_t i = 0; i < header.NumberOfSymbols; ++i) {
        const unsigned char* entry = symbols.data() + i * record;
        const auto value = little_endian<std::uint32_t>(entry + 8);
        const auto section = little_endian<std::int16_t>(entry + 12);
        const auto type = little_endian<std::uint16_t>(entry + 14);
        const unsigned char storage = entry[16];
        const unsigned char auxiliary = entry[17];
        const bool function = (type & 0x30) == (IMAGE_SYM_DTYPE_FUNCTION << 4) &&
                              (storage == IMAGE_SYM_CLASS_EXTERNAL || storage == IMAGE_SYM_CLASS_STATIC);
        if (function && section > 0 && static_cast<std::size_t>(section) <= sections.size()) {
            std::string name;
            if (little_endian<std::uint32_t>(entry) == 0) {
                const auto offset = little_endian<std::uint32_t>(entry + 4);
                if (offset < strings.size())
                    name.assign(strings.data() + offset, strnlen(strings.data() + offset, strings.size() - offset));
            } else {
                name.assign(reinterpret_cast<const char*>(entry), strnlen(reinterpret_cast<const char*>(entry), 8));
            }
            const IMAGE_SECTION_HEADER& holder = sections[static_cast<std::size_t>(section) - 1];
            functions.push_back(CoffFunction{holder.VirtualAddress + value,
                                             holder.VirtualAddress + holder.Misc.VirtualSize, std::move(name)});
        }
        i += auxiliary;
    }
    std::sort(functions.begin(), functions.end(),
              [](const CoffFunction& a, const CoffFunction& b) { return a.rva < b.rva; });
    return functions;
}

// The function of the table that holds the offset: the last one that starts
// at or before it, as long as the offset lies before the next one and in
// the same section.
const CoffFunction* coff_function_at(const std::vector<CoffFunction>& functions, std::uintptr_t rva) {
    auto after = std::upper_bound(functions.begin(), functions.end(), rva,
                                  [](std::uintptr_t value, const CoffFunction& f) { return value < f.rva; });
    if (after == functions.begin()) return nullptr;
    const CoffFunction& found = *(after - 1);
    return rva < found.section_end ? &found : nullptr;
}

// The tables read so far, by module file.
std::map<std::wstring, std::vector<CoffFunction>>& coff_tables() {
    static std::map<std::wstring, std::vector<CoffFunction>> tables;
    return tables;
}

}  // namespace

CodeSymbol describe_code_address(std::uintptr_t address) {
    CodeSymbol symbol;
    HMODULE module = nullptr;
    std::wstring module_path;
    if (::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                 GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                             reinterpret_cast<LPCWSTR>(address), &module)) {
        std::array<wchar_t, 32768> path{};
        const DWORD length = ::GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
        module_path.assign(path.data(), length);
        symbol.module = win32::to_utf8(module_path).value_or("");
        symbol.module_offset = address - reinterpret_cast<std::uintptr_t>(module);
    }

    const std::lock_guard guard(symbols_lock());
    if (dbghelp_ready()) {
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
            return symbol;
        }
    }
    if (module_path.empty()) return symbol;
    auto [table, fresh] = coff_tables().try_emplace(module_path);
    if (fresh) table->second = read_coff_functions(module_path);
    if (const CoffFunction* function = coff_function_at(table->second, symbol.module_offset)) {
        symbol.function = demangle(function->name.c_str());
        symbol.function_start = reinterpret_cast<std::uintptr_t>(module) + function->rva;
    }
    return symbol;
}

}  // namespace runner
