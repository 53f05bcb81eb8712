#include "ExceptionStackUnit.h"

#ifdef BOOST_STACKTRACE_BACKTRACE_INCLUDE_FILE
#include BOOST_STACKTRACE_BACKTRACE_INCLUDE_FILE
#else
#include <backtrace.h>
#endif
#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <typeinfo>

#include <boost/core/demangle.hpp>
#include <boost/stacktrace/frame.hpp>

namespace kiv {
namespace {

constexpr std::size_t MaxFrames = 64;
constexpr std::size_t RingSize = 32;

struct TThrowRecord {
    std::uint64_t Serial = 0;  // 0: no raise recorded here
    const void* Object = nullptr;  // the std::exception part of the thrown object, if any
    std::size_t Count = 0;
    std::array<const void*, MaxFrames> Frames{};
};

struct TThrowLog {
    std::mutex Mutex;
    std::uint64_t LastSerial = 0;
    std::array<TThrowRecord, RingSize> Records{};
};

// Constant-initialised, so a raise during another module's static initialisation finds it
// ready; defined before the switch below, so it outlives the recording.
constinit TThrowLog ThrowLog;
constinit std::atomic<bool> Tracking{false};

// The calling thread's own last raise, which no number of raises elsewhere can push out of
// the ring's reach. Only its own thread touches it, so it needs no lock.
constinit thread_local TThrowRecord ThreadLastThrow;

struct TTrackingSwitch {
    TTrackingSwitch() { Tracking.store(true); }
    ~TTrackingSwitch() { Tracking.store(false); }
};
TTrackingSwitch TrackingSwitch;

// Address of the std::exception part of a thrown object, or null when it is of another type;
// it is what a handler catching `const std::exception&` later holds.
const void* ExceptionPart(void* object, void* type) noexcept {
    void* adjusted = object;
    if (typeid(std::exception).__do_catch(static_cast<const std::type_info*>(type), &adjusted, 1))
        return adjusted;
    return nullptr;
}

void Fill(TThrowRecord& record, std::uint64_t serial, const void* object, const void* const* frames,
          std::size_t count) noexcept {
    record.Serial = serial;
    record.Object = object;
    record.Count = std::min(count, MaxFrames);
    std::copy(frames, frames + record.Count, record.Frames.begin());
}

}  // namespace

namespace detail {

void RememberThrow(void* thrown, void* type, const void* const* frames, std::size_t count) noexcept {
    const void* object = ExceptionPart(thrown, type);
    std::uint64_t serial = 0;
    {
        std::lock_guard lock(ThrowLog.Mutex);
        serial = ++ThrowLog.LastSerial;
        Fill(ThrowLog.Records[serial % RingSize], serial, object, frames, count);
    }
    Fill(ThreadLastThrow, serial, object, frames, count);
}

}  // namespace detail

namespace {

TStackFrames FramesOf(const TThrowRecord& record) {
    return TStackFrames(record.Frames.begin(), record.Frames.begin() + record.Count);
}

// --- resolving ---------------------------------------------------------------------------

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

}  // namespace

bool ExceptionTrackingActive() noexcept { return Tracking.load(); }

TStackFrames ThrowStackOf(const std::exception* e) {
    const TThrowRecord& own = ThreadLastThrow;
    if (own.Serial != 0 && e != nullptr && own.Object == e) return FramesOf(own);
    std::lock_guard lock(ThrowLog.Mutex);
    const TThrowRecord* ofObject = nullptr;
    const TThrowRecord* last = nullptr;
    for (const TThrowRecord& record : ThrowLog.Records) {
        if (record.Serial == 0) continue;
        if (e != nullptr && record.Object == e && (ofObject == nullptr || record.Serial > ofObject->Serial))
            ofObject = &record;
        if (last == nullptr || record.Serial > last->Serial) last = &record;
    }
    if (ofObject != nullptr) return FramesOf(*ofObject);
    if (own.Serial != 0) return FramesOf(own);
    if (last != nullptr) return FramesOf(*last);
    return {};
}

std::vector<std::string> StackTraceLines(const TStackFrames& frames) {
    std::vector<std::string> lines;
    lines.reserve(frames.size());
    for (const void* frame : frames)
        if (frame != nullptr) lines.push_back(FrameLine(frame));
    return lines;
}

}  // namespace kiv
