// Raises seen on Windows. GCC's C++ runtime makes every raise a system exception
// (RaiseException with its own code and the unwinder's record as the one parameter); a
// vectored exception handler sees it first, on the raising thread, with the stack still
// whole, whichever module raised. The handler only records and always lets the search go on.

#include "ExceptionStackUnit.h"

#include <windows.h>

#include <unwind.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cxxabi.h>
#include <typeinfo>

namespace kiv {
namespace {

// 'GCC' with the customer bit: the code of a C++ raise made by GCC's unwinder.
constexpr DWORD GccRaiseCode = 0x20474343;
// "GNUCC++\0": a primary exception of GCC's C++ runtime. A dependent one ('\1', made by
// std::rethrow_exception) is a re-raise and is left alone.
constexpr _Unwind_Exception_Class GccPrimaryClass = 0x474E5543432B2B00ULL;

// The header the C++ ABI puts in front of every thrown object (Itanium C++ ABI, section
// 2.2.1), which GCC keeps on Windows too; the unwinder's record is its last member, the
// thrown object follows it.
struct TCxaException {
    std::type_info* ExceptionType;
    void (*ExceptionDestructor)(void*);
    void (*UnexpectedHandler)();
    void (*TerminateHandler)();
    TCxaException* NextException;
    int HandlerCount;  // 0 until caught; a re-raise of a caught one makes it negative
    int HandlerSwitchValue;
    const unsigned char* ActionRecord;
    const unsigned char* LanguageSpecificData;
    void* CatchTemp;
    void* AdjustedPtr;
    _Unwind_Exception UnwindHeader;
};

constexpr std::size_t MaxFrames = 64;
// Frames of the raise machinery above the raising procedure: RaiseException, the unwinder,
// __cxa_throw.
constexpr std::size_t MaxRaiseFrames = 8;

DWORD64 FunctionStart(DWORD64 pc) noexcept {
    DWORD64 imageBase = 0;
    const RUNTIME_FUNCTION* function = ::RtlLookupFunctionEntry(pc, &imageBase, nullptr);
    return function != nullptr ? imageBase + function->BeginAddress : 0;
}

// Where the C++ runtime's __cxa_throw begins: in GCC's C++ runtime DLL when the program uses
// it (the program's own calls go through an import stub, whose address says nothing), in the
// program otherwise.
DWORD64 CxaThrowStart() noexcept {
    const HMODULE runtime = ::GetModuleHandleW(L"libstdc++-6.dll");
    const FARPROC exported = runtime != nullptr ? ::GetProcAddress(runtime, "__cxa_throw") : nullptr;
    const auto address = exported != nullptr ? reinterpret_cast<DWORD64>(exported)
                                             : reinterpret_cast<DWORD64>(&__cxxabiv1::__cxa_throw);
    return FunctionStart(address);
}

// The return addresses from the context of the raise, innermost first: the context's own
// instruction, then each caller found by the functions' unwind data.
std::size_t WalkStack(CONTEXT context, std::array<const void*, MaxFrames + MaxRaiseFrames>& frames) noexcept {
    std::size_t count = 0;
    while (count < frames.size() && context.Rip != 0) {
        frames[count++] = reinterpret_cast<const void*>(context.Rip);
        DWORD64 imageBase = 0;
        RUNTIME_FUNCTION* function = ::RtlLookupFunctionEntry(context.Rip, &imageBase, nullptr);
        if (function == nullptr) {
            // A leaf function keeps no frame: its return address is on the top of the stack.
            context.Rip = *reinterpret_cast<const DWORD64*>(context.Rsp);
            context.Rsp += sizeof(DWORD64);
        } else {
            void* handlerData = nullptr;
            DWORD64 establisher = 0;
            ::RtlVirtualUnwind(UNW_FLAG_NHANDLER, imageBase, context.Rip, function, &context, &handlerData,
                               &establisher, nullptr);
        }
    }
    return count;
}

LONG CALLBACK SeeRaise(EXCEPTION_POINTERS* pointers) {
    const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
    if (record->ExceptionCode != GccRaiseCode || record->NumberParameters < 1 || !ExceptionTrackingActive())
        return EXCEPTION_CONTINUE_SEARCH;
    const auto* unwind = reinterpret_cast<const _Unwind_Exception*>(record->ExceptionInformation[0]);
    if (unwind == nullptr || unwind->exception_class != GccPrimaryClass) return EXCEPTION_CONTINUE_SEARCH;
    auto* header = const_cast<TCxaException*>(reinterpret_cast<const TCxaException*>(unwind + 1) - 1);
    if (header->HandlerCount != 0) return EXCEPTION_CONTINUE_SEARCH;  // `throw;` of a caught one

    std::array<const void*, MaxFrames + MaxRaiseFrames> frames{};
    const std::size_t count = WalkStack(*pointers->ContextRecord, frames);
    // The raising procedure is the caller of __cxa_throw; without it in sight keep them all.
    static const DWORD64 cxaThrow = CxaThrowStart();
    std::size_t first = 0;
    for (std::size_t i = 0; cxaThrow != 0 && i < count && i < MaxRaiseFrames; ++i) {
        const auto pc = reinterpret_cast<DWORD64>(frames[i]) - (i > 0 ? 1 : 0);
        if (FunctionStart(pc) == cxaThrow) {
            first = i + 1;
            break;
        }
    }
    detail::RememberThrow(header + 1, header->ExceptionType, frames.data() + first,
                          std::min(count - first, MaxFrames));
    return EXCEPTION_CONTINUE_SEARCH;
}

PVOID Handler = nullptr;

}  // namespace

namespace detail {

bool StartRecordingRaises() noexcept {
    Handler = ::AddVectoredExceptionHandler(1, SeeRaise);
    return Handler != nullptr;
}

void StopRecordingRaises() noexcept {
    if (Handler != nullptr) ::RemoveVectoredExceptionHandler(Handler);
    Handler = nullptr;
}

}  // namespace detail
}  // namespace kiv
