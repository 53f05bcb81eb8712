// Stack frames on Linux: modules through dladdr, procedures and source lines through
// libbacktrace on the program's ELF debug information. Raises are recorded by the raise entry
// of ThrowHookUnit.cpp, which is there for as long as the program runs.

#include "ExceptionStackUnit.h"

#ifdef BOOST_STACKTRACE_BACKTRACE_INCLUDE_FILE
#include BOOST_STACKTRACE_BACKTRACE_INCLUDE_FILE
#else
#include <backtrace.h>
#endif
#include <dlfcn.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include <boost/core/demangle.hpp>
#include <boost/stacktrace/frame.hpp>

namespace kiv {

const bool StackLinesHaveSourcePositions = true;

namespace {


backtrace_state* SymbolState() {
    // Missing debug information is not an error here: the frame line just gets shorter.
    static backtrace_state* const state = backtrace_create_state(
        nullptr, 1, [](void*, const char*, int) {}, nullptr);
    return state;
}

struct TProcedure {
    std::string Name;  // mangled
    std::uintptr_t Start = 0;
};

TProcedure FindProcedure(std::uintptr_t pc) {
    TProcedure found;
    if (backtrace_state* state = SymbolState()) {
        backtrace_syminfo(
            state, pc,
            [](void* data, std::uintptr_t, const char* name, std::uintptr_t value, std::uintptr_t) {
                if (name == nullptr) return;
                auto* procedure = static_cast<TProcedure*>(data);
                procedure->Name = name;
                procedure->Start = value;
            },
            [](void*, const char*, int) {}, &found);
    }
    return found;
}

// Source line of an address, of the outermost function when inlined code is involved (the
// same one the frame's own file:line names).
std::size_t SourceLineAt(std::uintptr_t pc) {
    std::size_t line = 0;
    if (backtrace_state* state = SymbolState()) {
        backtrace_pcinfo(
            state, pc,
            [](void* data, std::uintptr_t, const char*, int lineNo, const char*) {
                *static_cast<std::size_t*>(data) = lineNo > 0 ? static_cast<std::size_t>(lineNo) : 0;
                return 0;
            },
            [](void*, const char*, int) {}, &line);
    }
    return line;
}

std::string Hex(std::uintptr_t value) {
    char text[2 + 2 * sizeof value + 1];
    std::snprintf(text, sizeof text, "0x%jx", static_cast<std::uintmax_t>(value));
    return text;
}

std::string BaseName(const char* path) {
    std::string name = path != nullptr ? path : "";
    const auto slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

}  // namespace

namespace detail {

std::string FrameLine(const void* frame) {
    const auto address = reinterpret_cast<std::uintptr_t>(frame);
    // A return address may already lie past the end of a procedure whose last instruction is
    // the call (a raise never returns), so everything is looked up one byte back.
    const std::uintptr_t pc = address > 0 ? address - 1 : 0;
    std::string line = "[" + Hex(address) + "]";

    Dl_info module{};
    if (dladdr(reinterpret_cast<const void*>(pc), &module) != 0) {
        std::string moduleName = BaseName(module.dli_fname);
        if (moduleName.empty()) moduleName = BaseName(program_invocation_name);
        line += " " + moduleName + "+" +
                Hex(address - reinterpret_cast<std::uintptr_t>(module.dli_fbase));
    } else {
        module = Dl_info{};
    }

    // The symbol table knows static and local procedures too; the dynamic one only exports.
    TProcedure procedure = FindProcedure(pc);
    if (procedure.Name.empty() && module.dli_sname != nullptr) {
        procedure.Name = module.dli_sname;
        procedure.Start = reinterpret_cast<std::uintptr_t>(module.dli_saddr);
    }
    const boost::stacktrace::frame resolved(reinterpret_cast<const void*>(pc));
    std::string name = procedure.Name.empty() ? resolved.name()
                                              : boost::core::demangle(procedure.Name.c_str());
    if (!name.empty()) {
        line += " " + name;
        if (procedure.Start != 0 && procedure.Start <= address)
            line += "+" + Hex(address - procedure.Start);
    }

    const std::string file = resolved.source_file();
    const std::size_t lineNo = resolved.source_line();
    if (!file.empty() && lineNo != 0) {
        line += " (" + file + ":" + std::to_string(lineNo);
        const std::size_t firstLine = procedure.Start != 0 ? SourceLineAt(procedure.Start) : 0;
        if (firstLine != 0 && firstLine <= lineNo)
            line += ", line +" + std::to_string(lineNo - firstLine);
        line += ")";
    }
    return line;
}

bool StartRecordingRaises() noexcept { return true; }
void StopRecordingRaises() noexcept {}

}  // namespace detail
}  // namespace kiv
