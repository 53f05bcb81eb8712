// The runtime's raise entry, taken over for the whole executable: it records the raising
// thread's stack and hands the raise on. Consumers of the static library are linked with
// --undefined for it (so this object is always taken from the archive) and
// --export-dynamic-symbol (so raises inside shared libraries such as the C++ library come
// here too). Kept apart from every header that declares __cxa_throw with the runtime's own
// parameter types, which compilers disagree about.

#include "ExceptionStackUnit.h"

#include <dlfcn.h>

#include <array>
#include <cstdlib>

#include <boost/stacktrace/safe_dump_to.hpp>

namespace {

using TThrowFunction = void (*)(void*, void*, void (*)(void*));

TThrowFunction RuntimeThrow() noexcept {
    static const TThrowFunction function =
        reinterpret_cast<TThrowFunction>(dlsym(RTLD_NEXT, "__cxa_throw"));
    // Without the runtime's raise no exception can leave this process; nothing sane remains.
    if (function == nullptr) std::abort();
    return function;
}

constexpr std::size_t MaxFrames = 64;

}  // namespace

extern "C" [[noreturn]] void __cxa_throw(void* object, void* type, void (*destroy)(void*)) {
    if (kiv::ExceptionTrackingActive()) {
        // Skip this function: the first frame is the procedure that raised.
        std::array<const void*, MaxFrames + 1> frames{};
        const std::size_t dumped = boost::stacktrace::safe_dump_to(1, frames.data(), sizeof frames);
        const std::size_t count = dumped > 0 ? dumped - 1 : 0;  // without the closing null
        kiv::detail::RememberThrow(object, type, frames.data(), count);
    }
    RuntimeThrow()(object, type, destroy);
    std::abort();  // the runtime's raise does not return
}
