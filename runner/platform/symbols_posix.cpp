// Symbols through the dynamic linker, and where it knows none (the
// program's own functions are not exported: exporting them made every start
// of the program relocate thousands of symbols), through the ELF symbol
// table kept in the module's file, read once the first backtrace needs it.
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <iterator>
#include <string>
#include <vector>

#include "runner/platform/file_descriptor.hpp"
#include "runner/platform/symbols.hpp"

namespace runner {

namespace {

// One function of a symbol table: where it starts, relative to the
// module's load address, how long it is, and its (mangled) name.
struct ElfFunction {
    std::uintptr_t start;
    std::uintptr_t size;
    std::string name;
};

class MappedFile {
public:
    explicit MappedFile(const std::string& path) {
        const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat status{};
        if (!file.open() || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
            status.st_size <= 0)
            return;
        void* data = ::mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ, MAP_PRIVATE,
                            file.get(), 0);
        if (data == MAP_FAILED) return;
        data_ = static_cast<const unsigned char*>(data);
        size_ = static_cast<std::size_t>(status.st_size);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile() {
        if (data_ != nullptr) ::munmap(const_cast<unsigned char*>(data_), size_);
    }

    // The count objects of type T at offset, or nothing when the file is
    // too short for them.
    template <typename T>
    const T* at(std::uint64_t offset, std::uint64_t count = 1) const {
        if (data_ == nullptr || offset > size_ || count > (size_ - offset) / sizeof(T)) return nullptr;
        return reinterpret_cast<const T*>(data_ + offset);
    }

private:
    const unsigned char* data_ = nullptr;
    std::size_t size_ = 0;
};

// The functions of the file's symbol table, sorted by start; none when the
// file is not an ELF file of this process's kind or has been stripped.
std::vector<ElfFunction> read_elf_functions(const std::string& path) {
    std::vector<ElfFunction> functions;
    const MappedFile file(path);
    const auto* header = file.at<ElfW(Ehdr)>(0);
    if (header == nullptr || std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 ||
        header->e_ident[EI_CLASS] != (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32) ||
        header->e_shentsize != sizeof(ElfW(Shdr)))
        return functions;
    const auto* sections = file.at<ElfW(Shdr)>(header->e_shoff, header->e_shnum);
    if (sections == nullptr) return functions;
    for (std::size_t s = 0; s < header->e_shnum; ++s) {
        const ElfW(Shdr)& table = sections[s];
        if (table.sh_type != SHT_SYMTAB || table.sh_entsize != sizeof(ElfW(Sym)) ||
            table.sh_link >= header->e_shnum)
            continue;
        const ElfW(Shdr)& strings = sections[table.sh_link];
        const std::size_t count = table.sh_size / sizeof(ElfW(Sym));
        const auto* symbols = file.at<ElfW(Sym)>(table.sh_offset, count);
        const auto* names = file.at<char>(strings.sh_offset, strings.sh_size);
        if (symbols == nullptr || names == nullptr) continue;
        for (std::size_t i = 0; i < count; ++i) {
            const ElfW(Sym)& symbol = symbols[i];
            // The type sits in the same bits for both classes.
            const unsigned type = ELF64_ST_TYPE(symbol.st_info);
            if ((type != STT_FUNC && type != STT_GNU_IFUNC) || symbol.st_shndx == SHN_UNDEF ||
                symbol.st_name >= strings.sh_size)
                continue;
            const char* name = names + symbol.st_name;
            const std::size_t length = ::strnlen(name, strings.sh_size - symbol.st_name);
            if (length == 0 || length == strings.sh_size - symbol.st_name) continue;
            functions.push_back({symbol.st_value, symbol.st_size, std::string(name, length)});
        }
    }
    std::sort(functions.begin(), functions.end(),
              [](const ElfFunction& a, const ElfFunction& b) { return a.start < b.start; });
    return functions;
}

// The function whose code holds the offset: the last one starting at or
// below it, if it reaches that far.
const ElfFunction* elf_function_at(const std::vector<ElfFunction>& functions, std::uintptr_t offset) {
    auto after = std::upper_bound(functions.begin(), functions.end(), offset,
                                  [](std::uintptr_t value, const ElfFunction& f) { return value < f.start; });
    if (after == functions.begin()) return nullptr;
    // Symbols of one start (aliases, some of zero size) are tried in turn.
    const std::uintptr_t start = std::prev(after)->start;
    while (after != functions.begin() && std::prev(after)->start == start) {
        --after;
        if (offset - start < std::max<std::uintptr_t>(after->size, 1)) return &*after;
    }
    return nullptr;
}

std::mutex& tables_lock() {
    static std::mutex lock;
    return lock;
}

// The tables read so far, by module file.
std::map<std::string, std::vector<ElfFunction>>& elf_tables() {
    static std::map<std::string, std::vector<ElfFunction>> tables;
    return tables;
}

}  // namespace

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
        return symbol;
    }

    // The module's load bias and name; the program itself has no name
    // there, and its file is found whatever folder it was started from.
    link_map* module = nullptr;
    if (::dladdr1(reinterpret_cast<void*>(address), &info, reinterpret_cast<void**>(&module),
                  RTLD_DL_LINKMAP) == 0 ||
        module == nullptr)
        return symbol;
    const std::string file =
        module->l_name == nullptr || module->l_name[0] == '\0' ? "/proc/self/exe" : module->l_name;
    const std::lock_guard guard(tables_lock());
    auto [table, fresh] = elf_tables().try_emplace(file);
    if (fresh) table->second = read_elf_functions(file);
    if (const ElfFunction* function = elf_function_at(table->second, address - module->l_addr)) {
        symbol.function = demangle(function->name.c_str());
        symbol.function_start = module->l_addr + function->start;
    }
    return symbol;
}

}  // namespace runner
