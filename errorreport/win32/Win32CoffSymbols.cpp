/*
 * Finds the procedure around an address by reading the symbol table from the module's file on
 * disk. CoffProcedureAt turns the address into an offset from the module's base and searches a
 * list sorted by that offset. FunctionsOf builds the list through ReadFunctions on the first
 * question about a module and keeps it in Tables, under TablesLock. A file that cannot be read, or
 * has no symbols, ends up as an empty list, which is kept as well, so the file is not tried again.
 */
#include "Win32CoffSymbols.h"

#include "Win32Text.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace kiv::win32 {
namespace {

// Rva is the offset from the module's load base, so the list holds no absolute addresses.
struct TFunction {
    std::uint32_t Rva = 0;
    std::string Name;
};

class TFile {
public:
    explicit TFile(const std::wstring& Path)
        : H_(::CreateFileW(Path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr))
    {
    }
    ~TFile()
    {
        if (H_ != INVALID_HANDLE_VALUE) ::CloseHandle(H_);
    }
    // Not copyable, since two owners would close the same handle twice.
    TFile(const TFile&) = delete;
    TFile& operator=(const TFile&) = delete;

    // Exactly Size bytes at Offset, or false.
    bool Read(std::uint64_t Offset, void* Buffer, std::size_t Size) const
    {
        if (H_ == INVALID_HANDLE_VALUE) return false;
        // The OVERLAPPED structure carries the 64-bit position in two halves, so no separate seek
        // is needed. A short read at the end of the file counts as failure through done == Size.
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(Offset);
        at.OffsetHigh = static_cast<DWORD>(Offset >> 32);
        DWORD done = 0;
        return Size <= 0xFFFFFFFFu && ::ReadFile(H_, Buffer, static_cast<DWORD>(Size), &done, &at) && done == Size;
    }

private:
    HANDLE H_;
};

std::wstring ModulePath(HMODULE Module)
{
    std::wstring path(512, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(Module, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        // A result equal to the buffer size means the path was cut, so the buffer doubles (512,
        // 1024, ...) and the call is repeated.
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// The function symbols of the module's file, by address. The table's layout is the PE/COFF
// format's: 18-byte symbol records, each followed by its auxiliary records, then the string
// table that holds names longer than eight bytes.
std::vector<TFunction> ReadFunctions(HMODULE Module)
{
    // Stays empty on each early return below: a file that fails a check gives no names rather than
    // an error.
    std::vector<TFunction> functions;
    const TFile file(ModulePath(Module));
    IMAGE_DOS_HEADER dos{};
    DWORD signature = 0;
    IMAGE_FILE_HEADER header{};
    if (!file.Read(0, &dos, sizeof dos) || dos.e_magic != IMAGE_DOS_SIGNATURE ||
        !file.Read(static_cast<std::uint64_t>(dos.e_lfanew), &signature, sizeof signature) ||
        signature != IMAGE_NT_SIGNATURE ||
        !file.Read(static_cast<std::uint64_t>(dos.e_lfanew) + sizeof signature, &header, sizeof header) ||
        header.PointerToSymbolTable == 0 || header.NumberOfSymbols == 0)
        return functions;

    std::vector<IMAGE_SECTION_HEADER> sections(header.NumberOfSections);
    // The section headers follow the optional header, whose size varies and is therefore taken
    // from the file header.
    const std::uint64_t sectionTable =
        static_cast<std::uint64_t>(dos.e_lfanew) + sizeof signature + sizeof header + header.SizeOfOptionalHeader;
    if (!file.Read(sectionTable, sections.data(), sections.size() * sizeof(IMAGE_SECTION_HEADER)))
        return functions;

    const std::size_t count = header.NumberOfSymbols;
    std::vector<IMAGE_SYMBOL> symbols(count);
    static_assert(sizeof(IMAGE_SYMBOL) == IMAGE_SIZEOF_SYMBOL);
    if (!file.Read(header.PointerToSymbolTable, symbols.data(), count * sizeof(IMAGE_SYMBOL)))
        return functions;
    const std::uint64_t stringsAt = header.PointerToSymbolTable + count * sizeof(IMAGE_SYMBOL);
    std::uint32_t stringsSize = 0;
    std::vector<char> strings;
    // The string table begins with its own four-byte size, which counts itself, so a size of 4
    // means no names. The size field is read into the buffer again because name offsets count from
    // the table's start.
    if (file.Read(stringsAt, &stringsSize, sizeof stringsSize) && stringsSize > 4) {
        strings.resize(stringsSize);
        if (!file.Read(stringsAt, strings.data(), stringsSize)) strings.clear();
    }

    // Auxiliary records occupy slots of the same array but are not symbols; a symbol with one of
    // them advances i by 2.
    for (std::size_t i = 0; i < count; i += 1 + symbols[i].NumberOfAuxSymbols) {
        const IMAGE_SYMBOL& symbol = symbols[i];
        // Bits 4 and 5 of Type hold the derived type; a function has 2 there, so Type 0x20 passes.
        const bool function = (symbol.Type & 0x30) == (IMAGE_SYM_DTYPE_FUNCTION << 4);
        const bool code = symbol.StorageClass == IMAGE_SYM_CLASS_EXTERNAL || symbol.StorageClass == IMAGE_SYM_CLASS_STATIC;
        // Section numbers start at 1; zero and negative ones mark undefined, absolute and debug
        // symbols, which have no place in a section.
        if (!function || !code || symbol.SectionNumber <= 0 ||
            static_cast<std::size_t>(symbol.SectionNumber) > sections.size())
            continue;
        std::string name;
        // A nonzero first half means the name is stored in place, up to eight bytes and without a
        // closing zero when it fills them all. Otherwise the second half is an offset into the
        // string table.
        if (symbol.N.Name.Short != 0) {
            name.assign(reinterpret_cast<const char*>(symbol.N.ShortName),
                        strnlen(reinterpret_cast<const char*>(symbol.N.ShortName), 8));
        } else if (symbol.N.Name.Long < strings.size()) {
            const char* text = strings.data() + symbol.N.Name.Long;
            name.assign(text, strnlen(text, strings.size() - symbol.N.Name.Long));
        }
        if (name.empty()) continue;
        // Value is relative to the section: a section at 0x1000 and a Value of 0x4A0 give 0x14A0.
        functions.push_back({sections[static_cast<std::size_t>(symbol.SectionNumber) - 1].VirtualAddress + symbol.Value,
                             std::move(name)});
    }
    // The binary search in CoffProcedureAt relies on this order.
    std::sort(functions.begin(), functions.end(), [](const TFunction& a, const TFunction& b) { return a.Rva < b.Rva; });
    return functions;
}

std::mutex TablesLock;
std::map<HMODULE, std::unique_ptr<const std::vector<TFunction>>> Tables;

const std::vector<TFunction>& FunctionsOf(HMODULE Module)
{
    std::lock_guard lock(TablesLock);
    // The returned reference outlives the lock: entries are not removed or replaced once filled,
    // and adding others to a map does not move them.
    auto& table = Tables[Module];
    if (!table) table = std::make_unique<const std::vector<TFunction>>(ReadFunctions(Module));
    return *table;
}

}  // namespace

TCoffProcedure CoffProcedureAt(HMODULE Module, std::uintptr_t Address)
{
    const auto base = reinterpret_cast<std::uintptr_t>(Module);
    if (Address < base) return {};
    const std::vector<TFunction>& functions = FunctionsOf(Module);
    const auto rva = Address - base;
    // Finds the first function beyond the address, so the one before it starts at or below it.
    // With functions at 0x1000 and 0x1450, 0x1460 and 0x1450 both give the second, and 0xFFF gives
    // none.
    auto after = std::upper_bound(functions.begin(), functions.end(), rva,
                                  [](std::uintptr_t value, const TFunction& f) { return value < f.Rva; });
    if (after == functions.begin()) return {};
    const TFunction& found = *(after - 1);
    return {found.Name, base + found.Rva};
}

}  // namespace kiv::win32
