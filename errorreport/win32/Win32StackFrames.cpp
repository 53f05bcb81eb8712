// Stack frames on Windows: the module and offset from the loader; the procedure from the
// module file's COFF symbol table (the program's and the mingw-built DLLs' own procedures),
// else from the system's debug helper (DbgHelp), told to read only the modules' exports: the
// DWARF reader of Wine's debug helper can crash on a program's debug information, and the
// system's own one does not read it at all. Source lines are left out: no reader of the
// platform's gives them for these programs (offline, addr2line on the build's program does).

#include "ExceptionStackUnit.h"
#include "Win32CoffSymbols.h"
#include "Win32Text.h"

#include <windows.h>

#include <dbghelp.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <mutex>

namespace kiv {

const bool StackLinesHaveSourcePositions = false;

namespace {

std::string Hex(std::uintptr_t value) {
    char text[2 + 2 * sizeof value + 1];
    std::snprintf(text, sizeof text, "0x%jx", static_cast<std::uintmax_t>(value));
    return text;
}

std::string ModuleFileName(HMODULE module) {
    std::wstring path(512, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    const auto separator = path.find_last_of(L"\\/");
    return win32::Narrow(separator == std::wstring::npos ? path : path.substr(separator + 1));
}

// A name as the C++ compiler emitted it ("_ZN3kiv...") in readable form; others unchanged.
std::string Demangled(const std::string& name) {
    if (name.rfind("_Z", 0) != 0) return name;
    int status = 0;
    const std::unique_ptr<char, void (*)(void*)> readable(
        abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), std::free);
    return status == 0 && readable ? std::string(readable.get()) : name;
}

// DbgHelp is not thread-safe: every call into it is made under this lock.
std::mutex SymbolsLock;

HANDLE ExportsProcess() {
    static const HANDLE process = [] {
        const HANDLE self = ::GetCurrentProcess();
        ::SymSetOptions(SYMOPT_PUBLICS_ONLY | SYMOPT_UNDNAME | SYMOPT_DEFERRED_LOADS | SYMOPT_FAIL_CRITICAL_ERRORS);
        return ::SymInitializeW(self, nullptr, TRUE) ? self : nullptr;
    }();
    return process;
}

win32::TCoffProcedure ExportedProcedure(std::uintptr_t pc) {
    std::lock_guard lock(SymbolsLock);
    const HANDLE process = ExportsProcess();
    if (process == nullptr) return {};
    // Modules loaded since the last report (plugins) become known.
    ::SymRefreshModuleList(process);
    constexpr DWORD MaxName = 1024;
    std::unique_ptr<std::byte[]> storage(new std::byte[sizeof(SYMBOL_INFOW) + MaxName * sizeof(wchar_t)]());
    auto* symbol = reinterpret_cast<SYMBOL_INFOW*>(storage.get());
    symbol->SizeOfStruct = sizeof(SYMBOL_INFOW);
    symbol->MaxNameLen = MaxName;
    DWORD64 displacement = 0;
    if (!::SymFromAddrW(process, pc, &displacement, symbol)) return {};
    return {win32::Narrow(std::wstring_view(symbol->Name, symbol->NameLen)), static_cast<std::uintptr_t>(symbol->Address)};
}

}  // namespace

namespace detail {

std::string FrameLine(const void* frame) {
    const auto address = reinterpret_cast<std::uintptr_t>(frame);
    // A return address may lie past the end of a procedure whose last instruction is the
    // call, so everything is looked up one byte back.
    const std::uintptr_t pc = address > 0 ? address - 1 : 0;
    std::string line = "[" + Hex(address) + "]";

    HMODULE module = nullptr;
    if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              reinterpret_cast<LPCWSTR>(pc), &module))
        return line;
    line += " " + ModuleFileName(module) + "+" + Hex(address - reinterpret_cast<std::uintptr_t>(module));

    win32::TCoffProcedure procedure = win32::CoffProcedureAt(module, pc);
    if (procedure.Name.empty()) procedure = ExportedProcedure(pc);
    if (!procedure.Name.empty()) {
        line += " " + Demangled(procedure.Name);
        if (procedure.Start != 0 && procedure.Start <= address) line += "+" + Hex(address - procedure.Start);
    }
    return line;
}

}  // namespace detail
}  // namespace kiv
